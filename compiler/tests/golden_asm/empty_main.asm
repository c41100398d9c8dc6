
DBI FILENAME empty_main.st
DBI FILETIME 0
DBI FILEVERSION 0
DBI COMPILERBUILDNUMBER -1


; ----------------------------------------------------------------------
; PROGRAM: MAIN,	 file empty_main.st,	 line 2
; ----------------------------------------------------------------------
PROGRAM_MAIN:


	DBI POU_BEGIN

	
	LOCALSET 1 ; 2 bytes size

	; Initialization test
	PUSH (INT) [local+0] ; __ProgramInit
	PUSH (INT) 1234 
	CMP EQ(INT)
	JC LABEL0001
	;Local variable initialization

	PUSH (INT) 1234 
	POP (INT) [local+0] ; __ProgramInit
	LABEL0001:

	;Program body
DBI FILE 0 LINE 3


	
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
	PUSH	(INT)	5
	POP	(INT) [global+0] ; x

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
