
DBI FILENAME control.st
DBI FILETIME 0
DBI FILEVERSION 0
DBI COMPILERBUILDNUMBER -1


; ----------------------------------------------------------------------
; PROGRAM: MAIN,	 file control.st,	 line 2
; ----------------------------------------------------------------------
PROGRAM_MAIN:


	DBI POU_BEGIN

	
	LOCALSET 1 ; 4 bytes size

	; Initialization test
	PUSH (INT) [local+2] ; __ProgramInit
	PUSH (INT) 1234 
	CMP EQ(INT)
	JC LABEL0001
	;Local variable initialization
	PUSH	(INT)	2
	POP	(INT) [local+0] ; i

	PUSH (INT) 1234 
	POP (INT) [local+2] ; __ProgramInit
	LABEL0001:

	;Program body
DBI FILE 0 LINE 4
	;if
	PUSH(INT)	[global+0]	;x
	PUSH(INT)	1
	CMP GT(INT)
	JNC LABEL0002
	;then
DBI FILE 0 LINE 4
	PUSH(INT)	1
	POP(INT)	[global+2]	;y
	JMP LABEL0003
	LABEL0002:
	PUSH(INT)	[global+0]	;x
	PUSH(INT)	0
	CMP LT(INT)
	JNC LABEL0004
DBI FILE 0 LINE 4
	PUSH(INT)	2
	POP(INT)	[global+2]	;y
	JMP LABEL0003
	;else
	LABEL0004:
DBI FILE 0 LINE 4
	PUSH(INT)	3
	POP(INT)	[global+2]	;y
	LABEL0003:
DBI FILE 0 LINE 5
	;case
	PUSH(INT)	[global+0]	;x
	CASE (INT) 1 LABEL0006
	CASER (INT) 2  5 LABEL0007
	CASE (INT) 7 LABEL0007
	POP(INT)
	JMP LABEL0005
	LABEL0006:
DBI FILE 0 LINE 5
	PUSH(INT)	1
	POP(INT)	[global+2]	;y
	JMP LABEL0005
	LABEL0007:
DBI FILE 0 LINE 5
	PUSH(INT)	2
	POP(INT)	[global+2]	;y
	LABEL0005:

DBI FILE 0 LINE 6
	;for
	PUSH(INT)	1
	POP(INT)	[local+0]	;i
	LABEL0008:
DBI FILE 0 LINE 6
	PUSH(BOOL)	1
	;runtime array address
	PUSH&(BOOL)[global+4].0	;&f[0]
	PUSH(INT)	[local+0]	;i
	PUSH(INT)	1
	SUB(INT)
	ADDRESSBIT(INT) 1 0 9
	POPI(BOOL)
	PUSH(INT)	[local+0]	;i
	PUSH(INT)	1
	ADD(INT)
	POP(INT)	[local+0]	;i
	PUSH(INT)	[local+0]	;i
	PUSH(INT)	10
	CMP LE(INT)
	JC LABEL0008
	LABEL0009:

DBI FILE 0 LINE 7
	;while
	LABEL0010:
	PUSH(INT)	[global+2]	;y
	PUSH(INT)	10
	CMP LT(INT)
	JNC LABEL0011
DBI FILE 0 LINE 7
	PUSH(INT)	[global+2]	;y
	PUSH(INT)	1
	ADD(INT)
	POP(INT)	[global+2]	;y
DBI FILE 0 LINE 7
	;if
	PUSH(INT)	[global+2]	;y
	PUSH(INT)	5
	CMP EQ(INT)
	JNC LABEL0012
	;then
DBI FILE 0 LINE 7
	JMP LABEL0011

	LABEL0012:

	JMP LABEL0010
	LABEL0011:


	
	RTS
	DBI POU_END



;#include runtime_init.asm
;------------------------------------------------------------------------
; FUNCTION: __GlobalInitialization__
;          Automatically created by compiler.
; ------------------------------------------------------------------------
FUNCTION___GlobalInitialization__:

	LOCALDATA 0

	;Global variable initialization

	;Global Variable List---------------------------------
		;Variable (0): x (INT,VAR_GLOBAL)
		;Variable (2): y (INT,VAR_GLOBAL)
		;Variable (4): f (BOOL[],VAR_GLOBAL)

	RTS

;------------------------------------------------------------------------
; FUNCTION: __RetainInitialization__
;          Automatically created by compiler.
; ------------------------------------------------------------------------
FUNCTION___RetainInitialization__:

	LOCALDATA 0

	;Retain variable initialization

	;Global Variable List---------------------------------

	RTS
