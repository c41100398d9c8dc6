
DBI FILENAME GOLDEN
DBI FILETIME 1000
DBI FILEVERSION 2
DBI COMPILERBUILDNUMBER 5


; ----------------------------------------------------------------------
; PROGRAM: MAIN,	 file golden.st,	 line 1
; ----------------------------------------------------------------------
PROGRAM_MAIN:


	DBI POU_BEGIN

	LOCALSET 1 ; 4 bytes size
	DBI FILE 0 LINE 3
	PUSH(INT)	-5
	POP(INT)	[local+0]	;x
	PUSH(REAL)	1.500000
	POP(REAL)	[global+4]	;r
	PUSH(BOOL)	[global+12].3	;b
	JNC LABEL0001
	PUSH(INT)	[local+0]	;x
	CASE (INT) 1 LABEL0002
	CASER (INT) 2  5 LABEL0003
	POP(INT)
	JMP LABEL0001
	LABEL0002:
	JSR FUNCTION_F
	LABEL0003:
	LABEL0001:
	RTS
	DBI POU_END

FUNCTION_F:
	DBI POU_BEGIN
	LOCALDATA 1
	RTS
	DBI POU_END
