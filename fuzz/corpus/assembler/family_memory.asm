DBI FILENAME MEMORY
PUSH (INT) [local+2]
PUSH (DINT) [global+4]
PUSH (UDINT) [retain+8]
PUSH (WORD) [65536]
PUSH (BOOL) [global+12].3
PUSH * (INT) [local+0]
PUSH & (DINT) [global+4]
PUSH & (BOOL) [retain+1].7
POP (INT) [local+2]
POP * (REAL) [global+16]
POP (BOOL) [131072].5
POP (LREAL)
DUP (SINT)
PUSHI (INT)
POPI (LWORD)
RTS
