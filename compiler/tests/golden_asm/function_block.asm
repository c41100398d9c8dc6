
DBI FILENAME function_block.st
DBI FILETIME 0
DBI FILEVERSION 0
DBI COMPILERBUILDNUMBER -1


; ----------------------------------------------------------------------
; FUNCTION: ADDX,	 file function_block.st,	 line 1
; ----------------------------------------------------------------------
FUNCTION_ADDX:


	DBI POU_BEGIN

	LOCALDATA 6
		;Variable (0): ADDX ((INT),VAR)
		;Variable (2): a ((INT),VAR_INPUT)
		;Variable (4): b ((INT),VAR_INPUT)

	;Read input parameters
	POP(INT) [local+4] ; b
	POP(INT) [local+2] ; a

	;Local variable initialization

	;Function body
DBI FILE 0 LINE 3
	PUSH(INT)	[local+2]	;a
	PUSH(INT)	[local+4]	;b
	ADD(INT)
	POP(INT)	[local+0]	;ADDX

	;Return value
	PUSH	(INT) [local+0] ; ADDX
	RTS

	DBI POU_END



; ----------------------------------------------------------------------
; FUNCTION: ADDX__1,	 file function_block.st,	 line 5
; ----------------------------------------------------------------------
FUNCTION_ADDX__1:


	DBI POU_BEGIN

	LOCALDATA 12
		;Variable (0): ADDX ((DINT),VAR)
		;Variable (4): a ((DINT),VAR_INPUT)
		;Variable (8): b ((DINT),VAR_INPUT)

	;Read input parameters
	POP(DINT) [local+8] ; b
	POP(DINT) [local+4] ; a

	;Local variable initialization

	;Function body
DBI FILE 0 LINE 7
	PUSH(DINT)	[local+4]	;a
	PUSH(DINT)	[local+8]	;b
	SUB(DINT)
	POP(DINT)	[local+0]	;ADDX

	;Return value
	PUSH	(DINT) [local+0] ; ADDX
	RTS

	DBI POU_END



; ----------------------------------------------------------------------
; FUNCTION_BLOCK: Edge,	 file function_block.st,	 line 9
; ----------------------------------------------------------------------
FUNCTION_Edge:


	DBI POU_BEGIN

	LOCALDATA 20
	;Read input parameter
	DUP(UDINT)
	POP(UDINT)[local+0]	;FB_INSTANCE

	DUP(UDINT)
	POP(UDINT)[local+4]	;in

	DUP(UDINT)
	PUSH(UDINT)	4
	ADD(UDINT)
	POP(UDINT)[local+12]	;q

	DUP(UDINT)
	PUSH(UDINT)	16777220	;0x01000004
	ADD(UDINT)
	POP(UDINT)[local+16]	;last

	POP(UDINT)


	;FunctionBlock body
DBI FILE 0 LINE 13
	;and
	PUSH*(BOOL) [local+4]	;in
	DUP(BOOL)
	JNC LABEL0001
	POP(BOOL)
	PUSH*(BOOL) [local+16]	;last
	NOT(BOOL)
	LABEL0001:
	POP*(BOOL) [local+12]	;q
DBI FILE 0 LINE 14
	PUSH*(BOOL) [local+4]	;in
	POP*(BOOL) [local+16]	;last



	RTS
	DBI POU_END



; ----------------------------------------------------------------------
; PROGRAM: MAIN,	 file function_block.st,	 line 17
; ----------------------------------------------------------------------
PROGRAM_MAIN:


	DBI POU_BEGIN

	
	LOCALSET 1 ; 2 bytes size

	; Initialization test
	PUSH (INT) [local+0] ; __ProgramInit
	PUSH (INT) 1234 
	CMP EQ(INT)
	JC LABEL0002
	;Local variable initialization

	PUSH (INT) 1234 
	POP (INT) [local+0] ; __ProgramInit
	LABEL0002:

	;Program body
DBI FILE 0 LINE 18
	PUSH(BOOL)	[global+5].0	;start
	POP(BOOL)	[global+0].0	;e.in
	PUSH&(UDINT)	[global+0]	;e
	JSR FUNCTION_Edge
	PUSH(BOOL)	[global+4].0	;e.q
	POP(BOOL)	[global+5].1	;done
DBI FILE 0 LINE 19
	PUSH(INT)	[global+6]	;n
	PUSH(INT)	[global+6]	;n
	JSR FUNCTION_ADDX
	POP(INT)	[global+6]	;n
DBI FILE 0 LINE 20
	PUSH(DINT)	[global+8]	;d
	PUSH(DINT)	[global+8]	;d
	JSR FUNCTION_ADDX__1
	POP(DINT)	[global+8]	;d

	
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
		;Variable (0): e (Edge,VAR_GLOBAL)
		;Variable (5): start (BOOL,VAR_GLOBAL)
		;Variable (5): done (BOOL,VAR_GLOBAL)
		;Variable (6): n (INT,VAR_GLOBAL)
		;Variable (8): d (DINT,VAR_GLOBAL)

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
