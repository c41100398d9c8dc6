PUSH (INT) 7
SQRT (BOOL)
POP (INT) [retain+2]
