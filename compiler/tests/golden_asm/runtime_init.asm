; ----------------------------------------------------------------------
; PROGRAM: INIT,	 file automatic declaration,	 line -1
; ----------------------------------------------------------------------
PROGRAM_INIT:


	DBI POU_BEGIN

	LOCALSET 0 ; 0 bytes used
	;Call to global variable initialization
	JSR FUNCTION___GlobalInitialization__

	;Call to retain variable initialization
	JSR FUNCTION___RetainInitialization__


	
	RTS
	DBI POU_END


