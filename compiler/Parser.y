%{
// Structured Text grammar. The actions call the compiler object; every node passes the checks
// bound to its kind when it is created.
#include <cstdint>
#include <cstring>

#include "compiler/Quillet.h"
#include "compiler/SymbolTable.h"
#include "compiler/Tokens.h"

using namespace quillet;
%}

%code requires {
#include <cstdint>
#include "compiler/SourceLocation.h"
class CNode;
class CType;
class CCastFunction;
class StringLiteralBuffer;
#define YYINITDEPTH 200
#define YYMAXDEPTH 200
}

%code {
int yylex();
void yyerror(const char* message);
static void Resynchronise();
#define Q (*CQuillet::Current())
#define YYLLOC_DEFAULT(Current, Rhs, N)                                   \
    do {                                                                  \
        if (N) {                                                          \
            (Current).first_line = YYRHSLOC(Rhs, 1).first_line;           \
            (Current).first_column = YYRHSLOC(Rhs, 1).first_column;       \
            (Current).last_line = YYRHSLOC(Rhs, N).last_line;             \
            (Current).last_column = YYRHSLOC(Rhs, N).last_column;         \
            (Current).file = YYRHSLOC(Rhs, 1).file;                       \
        } else {                                                          \
            (Current).first_line = (Current).last_line = YYRHSLOC(Rhs, 0).last_line;       \
            (Current).first_column = (Current).last_column = YYRHSLOC(Rhs, 0).last_column; \
            (Current).file = YYRHSLOC(Rhs, 0).file;                       \
        }                                                                 \
    } while (0)
}

%define api.location.type {SourceLocation}
%define api.token.prefix {TOK_}
%define parse.error custom
%locations
%expect 11

%union {
    int64_t ival;
    double rval;
    char* str;
    StringLiteralBuffer* sbuf;
    CType* type;
    CCastFunction* cast;
    CNode* node;
}

/* Named tokens in code order (258 upward), then the character tokens: the expected-token lists of
   the syntax errors follow this order. */
%token <ival> IMM_INTEGER
%token <rval> IMM_REAL
%token <str> IDENTIFIER DIRECT_VARIABLE
%token DATE_AND_TIME_DIR DATE_DIR TIME_DIR
%token <sbuf> STR_DIR
%token ARRAY_USER_TYPE
%token <type> TYPE_IDENTIFIER
%token <cast> CAST_FUNCTION_CALL
%token <type> TYPE_TIME
%token IF ELSE END_IF ELSIF THEN WHILE END_WHILE DO FOR TO BY END_FOR ASSIGN CASE END_CASE OF REPEAT
%token END_REPEAT UNTIL VAR END_VAR VAR_INPUT VAR_OUTPUT VAR_IN_OUT VAR_GLOBAL VAR_EXTERNAL RETAIN
%token CONSTANT AT PROGRAM END_PROGRAM EXIT FUNCTION END_FUNCTION TYPE END_TYPE ARRAY STRUCT END_STRUCT
%token STRUCTURE RETURN MOD POWER TIME_OF_DAY_DIR END_FUNCTION_BLOCK FUNCTION_BLOCK DOTDOT
%token <ival> TRUE_ FALSE_
%token EQ NE GE LE NEG GT LT NOT SYSTEM MULDIV ARROW SHL SHR ROL ROR ABS MIN MAX LIMIT SQRT NOP
%token STMT_LIST LIST_ID ELSEIF_LIST CASE_BODY_LIST ISV_LIST VAR_BLOCK_BODY OPT_LIST VAR_BLOCK FILE_GLOBAL
%token RETURN_TYPE PARAMETER_LIST ERROR_ TYPE_USER STRUCT_TYPE_USER INIT_DECL_LIST STRUCT_INIT_LIST
%token SIMPLIFIED ARRAY_ARG DOT ARRAY_ELEMENT NEW_ID FUNCTION_CALL ARRAY_INIT_LIST DUP EXP_LIST ASSIGN_FB
%token SUB_RANGE ENUM OR XOR AND
%token '(' ')' '*' '+' ',' '-' '.' '/' ':' ';' '[' ']'

%left OR
%left XOR
%left AND
%left EQ NE
%left LT GT LE GE
%left '+' '-'
%left '*' '/' MOD
%precedence NEG NOT
%left POWER

%type <node> starting_prod file program function func_decl function_return_type function_block
%type <node> var_block internal_var_block input_var_block output_var_block in_out_var_block
%type <node> global_var_block external_var_block opt_list opt_list_no_const var_block_body
%type <node> list_id decl init direct type_user_decl type_user_body single_type_user struct_type
%type <node> init_decl_list enumerated_data_type sub_range_data_type array_index array_arg nested_array
%type <node> array_init_list array_list struct_init_list struct_list base
%type <node> stmt_list stmt assignment parameter_list fb_parameter_list while repeat for if elseif_op case
%type <node> case_body isv variable var struct_element array_element exp_list exp time_exp
%type <type> array_of base_type
%type <ival> signed_integer

%destructor { Q.DeleteText($$); } <str>
%destructor { Q.DeleteStringLiteral($$); } <sbuf>
%destructor { Q.DeleteTree($$); } <node>

%start starting_prod

%%

starting_prod
    : file                          { Q.DumpSyntaxTree($1); $$ = $1; }
    ;

file
    : program                       { $$ = Q.NewNode(FILE_GLOBAL, @1, {$1}); Q.CodeGen().EmitProgram($1); }
    | function                      { $$ = Q.NewNode(FILE_GLOBAL, @1, {$1}); Q.CodeGen().EmitFunction($1); }
    | function_block                { $$ = Q.NewNode(FILE_GLOBAL, @1, {$1}); Q.CodeGen().EmitFunctionBlockBody($1); }
    | global_var_block              { $$ = Q.NewNode(FILE_GLOBAL, @1, {$1}); }
    | type_user_decl                { $$ = Q.NewNode(FILE_GLOBAL, @1, {$1}); }
    | file program                  { $$ = Q.AppendChild($1, $2); Q.CodeGen().EmitProgram($2); }
    | file function                 { $$ = Q.AppendChild($1, $2); Q.CodeGen().EmitFunction($2); }
    | file function_block           { $$ = Q.AppendChild($1, $2); Q.CodeGen().EmitFunctionBlockBody($2); }
    | file global_var_block         { $$ = Q.AppendChild($1, $2); }
    | file type_user_decl           { $$ = Q.AppendChild($1, $2); }
    | error                         { $$ = Q.NewNode(FILE_GLOBAL, @1, {Q.NewNode(ERROR_, @1, {})}); }
    | file error                    { $$ = Q.AppendChild($1, Q.NewNode(ERROR_, @2, {})); }
    ;

program
    : PROGRAM IDENTIFIER { Q.BeginPou(PROGRAM); } stmt_list END_PROGRAM
        { $$ = Q.NewNode(PROGRAM, @1, {Q.NewIdNode($2, @2), $4}); Q.EndPou(); }
    | PROGRAM IDENTIFIER { Q.BeginPou(PROGRAM); } var_block stmt_list END_PROGRAM
        { $$ = Q.NewNode(PROGRAM, @1, {Q.NewIdNode($2, @2), $4, $5}); Q.EndPou(); }
    ;

function
    : FUNCTION { Q.BeginPou(FUNCTION); } func_decl END_FUNCTION   { $$ = $3; }
    ;

func_decl
    : IDENTIFIER ':' function_return_type { Q.DeclareReturnVariable($1, $3); } stmt_list
        { $$ = Q.NewNode(FUNCTION, @1, {Q.NewIdNode($1, @1), $3, $5}); Q.EndPou(); }
    | IDENTIFIER ':' function_return_type { Q.DeclareReturnVariable($1, $3); } var_block stmt_list
        { $$ = Q.NewNode(FUNCTION, @1, {Q.NewIdNode($1, @1), $3, $5, $6}); Q.EndPou(); }
    | IDENTIFIER stmt_list
        { $$ = Q.NewNode(FUNCTION, @1, {Q.NewIdNode($1, @1), $2}); Q.EndPou(); }
    | IDENTIFIER var_block stmt_list
        { $$ = Q.NewNode(FUNCTION, @1, {Q.NewIdNode($1, @1), $2, $3}); Q.EndPou(); }
    ;

function_return_type
    : TYPE_IDENTIFIER               { $$ = Q.SetReturnType(Q.NewNode(RETURN_TYPE, @1, {}), $1); }
    | TYPE_TIME                     { $$ = Q.SetReturnType(Q.NewNode(RETURN_TYPE, @1, {}), $1); }
    ;

function_block
    : FUNCTION_BLOCK IDENTIFIER { Q.BeginPou(FUNCTION_BLOCK); } var_block stmt_list END_FUNCTION_BLOCK
        { $$ = Q.NewNode(FUNCTION_BLOCK, @1, {Q.NewIdNode($2, @2), $4, $5}); Q.EndPou(); }
    ;

/* Declarations */

var_block
    : internal_var_block            { $$ = Q.NewNode(VAR_BLOCK, @1, {$1}); }
    | input_var_block               { $$ = Q.NewNode(VAR_BLOCK, @1, {$1}); }
    | output_var_block              { $$ = Q.NewNode(VAR_BLOCK, @1, {$1}); }
    | in_out_var_block              { $$ = Q.NewNode(VAR_BLOCK, @1, {$1}); }
    | external_var_block            { $$ = Q.NewNode(VAR_BLOCK, @1, {$1}); }
    | var_block internal_var_block  { $$ = Q.AppendChild($1, $2); }
    | var_block input_var_block     { $$ = Q.AppendChild($1, $2); }
    | var_block output_var_block    { $$ = Q.AppendChild($1, $2); }
    | var_block in_out_var_block    { $$ = Q.AppendChild($1, $2); }
    | var_block external_var_block  { $$ = Q.AppendChild($1, $2); }
    ;

internal_var_block
    : VAR opt_list { Q.BeginDeclarationBlock(VAR, $2); } var_block_body END_VAR
        { $$ = Q.NewNode(VAR, @1, {$2, $4}); Q.EndDeclarationBlock(); }
    ;
input_var_block
    : VAR_INPUT opt_list { Q.BeginDeclarationBlock(VAR_INPUT, $2); } var_block_body END_VAR
        { $$ = Q.NewNode(VAR_INPUT, @1, {$2, $4}); Q.EndDeclarationBlock(); }
    ;
output_var_block
    : VAR_OUTPUT opt_list { Q.BeginDeclarationBlock(VAR_OUTPUT, $2); } var_block_body END_VAR
        { $$ = Q.NewNode(VAR_OUTPUT, @1, {$2, $4}); Q.EndDeclarationBlock(); }
    ;
in_out_var_block
    : VAR_IN_OUT opt_list { Q.BeginDeclarationBlock(VAR_IN_OUT, $2); } var_block_body END_VAR
        { $$ = Q.NewNode(VAR_IN_OUT, @1, {$2, $4}); Q.EndDeclarationBlock(); }
    ;
global_var_block
    : VAR_GLOBAL opt_list { Q.BeginDeclarationBlock(VAR_GLOBAL, $2); } var_block_body END_VAR
        { $$ = Q.NewNode(VAR_GLOBAL, @1, {$2, $4}); Q.EndDeclarationBlock(); }
    ;
external_var_block
    : VAR_EXTERNAL opt_list_no_const { Q.BeginDeclarationBlock(VAR_EXTERNAL, $2); } var_block_body END_VAR
        { $$ = Q.NewNode(VAR_EXTERNAL, @1, {$2, $4}); Q.EndDeclarationBlock(); }
    ;

opt_list
    : RETAIN                        { $$ = Q.NewNode(OPT_LIST, @1, {Q.NewNode(RETAIN, @1, {})}); }
    | CONSTANT                      { $$ = Q.NewNode(OPT_LIST, @1, {Q.NewNode(CONSTANT, @1, {})}); }
    | CONSTANT RETAIN               { $$ = Q.NewNode(OPT_LIST, @1, {Q.NewNode(CONSTANT, @1, {}), Q.NewNode(RETAIN, @2, {})}); }
    | RETAIN CONSTANT               { $$ = Q.NewNode(OPT_LIST, @1, {Q.NewNode(RETAIN, @1, {}), Q.NewNode(CONSTANT, @2, {})}); }
    | %empty                        { $$ = Q.NewNode(OPT_LIST, @$, {}); }
    ;

opt_list_no_const
    : RETAIN                        { $$ = Q.NewNode(OPT_LIST, @1, {Q.NewNode(RETAIN, @1, {})}); }
    | %empty                        { $$ = Q.NewNode(OPT_LIST, @$, {}); }
    | CONSTANT                      { yyerror("The attribute CONSTANT cannot be used with external variables"); $$ = nullptr; YYERROR; }
    | CONSTANT RETAIN               { yyerror("The attribute CONSTANT cannot be used with external variables"); $$ = nullptr; YYERROR; }
    | RETAIN CONSTANT               { yyerror("The attribute CONSTANT cannot be used with external variables"); $$ = nullptr; YYERROR; }
    ;

var_block_body
    : init ';'                      { $$ = Q.NewNode(VAR_BLOCK_BODY, @1, {$1}); }
    | decl ';'                      { $$ = Q.NewNode(VAR_BLOCK_BODY, @1, {$1}); }
    | direct ';'                    { $$ = Q.NewNode(VAR_BLOCK_BODY, @1, $1 ? std::initializer_list<CNode*>{$1} : std::initializer_list<CNode*>{}); }
    | var_block_body init ';'       { $$ = Q.AppendChild($1, $2); }
    | var_block_body decl ';'       { $$ = Q.AppendChild($1, $2); }
    | var_block_body direct ';'     { $$ = $2 ? Q.AppendChild($1, $2) : $1; }
    | error                         { $$ = Q.NewNode(VAR_BLOCK_BODY, @1, {Q.NewNode(ERROR_, @1, {})}); }
    | var_block_body error          { $$ = Q.AppendChild($1, Q.NewNode(ERROR_, @2, {})); }
    | init                          { $$ = Q.NewNode(VAR_BLOCK_BODY, @1, {$1}); yyerror("forgotten \";\" ?"); }
    | decl                          { $$ = Q.NewNode(VAR_BLOCK_BODY, @1, {$1}); yyerror("forgotten \";\" ?"); }
    | var_block_body init           { $$ = Q.AppendChild($1, $2); yyerror("forgotten \";\" ?"); }
    | var_block_body decl           { $$ = Q.AppendChild($1, $2); yyerror("forgotten \";\" ?"); }
    | direct                        { yyerror("forgotten \";\" ?"); Q.DeleteTree($1); $$ = Q.NewNode(VAR_BLOCK_BODY, @1, {}); }
    | var_block_body direct         { yyerror("forgotten \";\" ?"); Q.DeleteTree($2); $$ = $1; }
    ;

list_id
    : IDENTIFIER                    { $$ = Q.NewNode(LIST_ID, @1, {Q.NewDeclaredNameNode($1, @1)}); }
    | list_id ',' IDENTIFIER        { $$ = Q.AppendChild($1, Q.NewDeclaredNameNode($3, @3)); }
    ;

decl
    : list_id ':' TYPE_IDENTIFIER   { Q.DeclareVariables($1, $3, nullptr); $$ = $1; }
    | list_id ':' TYPE_TIME         { Q.DeclareVariables($1, $3, nullptr); $$ = $1; }
    | list_id ':' STRUCTURE '[' exp ']'  { Q.DeclareString($1, $5, nullptr); $$ = $1; }
    | list_id ':' ARRAY '[' array_arg ']' OF array_of  { Q.DeclareArray($1, $5, $8, nullptr); $$ = $1; }
    | list_id ':' error             { Resynchronise(); $$ = $1; }
    | list_id error                 { Resynchronise(); $$ = $1; }
    ;

init
    : list_id ':' TYPE_IDENTIFIER ASSIGN exp                { Q.DeclareInitialized($1, $3, $5); $$ = $1; }
    | list_id ':' TYPE_IDENTIFIER ASSIGN array_init_list    { Q.DeclareInitialized($1, $3, $5); $$ = $1; }
    | list_id ':' TYPE_TIME ASSIGN time_exp                 { Q.DeclareInitialized($1, $3, $5); $$ = $1; }
    | list_id ':' TYPE_IDENTIFIER ASSIGN struct_init_list   { $$ = Q.DeclareInitializedStruct($1, $3, $5); }
    | list_id ':' STRUCTURE '[' exp ']' ASSIGN STR_DIR      { Q.DeclareString($1, $5, $8); $$ = $1; }
    | list_id ':' STRUCTURE '[' exp ']' ASSIGN variable     { Q.DeclareStringFromVariable($1, $5, $8); $$ = $1; }
    | list_id ':' ARRAY '[' array_arg ']' OF array_of ASSIGN array_init_list { Q.DeclareArray($1, $5, $8, $10); $$ = $1; }
    ;

direct
    : list_id AT DIRECT_VARIABLE ':' TYPE_IDENTIFIER
        { Q.SetDirectAddress($1, $3); Q.DeclareVariables($1, $5, nullptr); $$ = $1; }
    | list_id AT DIRECT_VARIABLE ':' TYPE_IDENTIFIER ASSIGN exp
        { Q.SetDirectAddress($1, $3); Q.DeclareInitialized($1, $5, $7); $$ = $1; }
    | list_id AT DIRECT_VARIABLE ':' TYPE_IDENTIFIER ASSIGN struct_init_list
        { Q.SetDirectAddress($1, $3); $$ = Q.DeclareInitializedStruct($1, $5, $7); }
    | list_id AT DIRECT_VARIABLE ':' STRUCTURE '[' exp ']'
        { Q.SetDirectAddress($1, $3); Q.DeclareString($1, $7, nullptr); $$ = $1; }
    | list_id AT DIRECT_VARIABLE ':' STRUCTURE '[' exp ']' ASSIGN STR_DIR
        { Q.SetDirectAddress($1, $3); Q.DeclareString($1, $7, $10); $$ = $1; }
    | list_id AT DIRECT_VARIABLE ':' STRUCTURE '[' exp ']' ASSIGN variable
        { Q.SetDirectAddress($1, $3); Q.DeclareStringFromVariable($1, $7, $10); $$ = $1; }
    | list_id AT DIRECT_VARIABLE ':' ARRAY '[' array_arg ']' OF array_of
        { Q.SetDirectAddress($1, $3); Q.DeclareArray($1, $7, $10, nullptr); $$ = $1; }
    | list_id AT DIRECT_VARIABLE ':' ARRAY '[' array_arg ']' OF array_of ASSIGN array_init_list
        { Q.SetDirectAddress($1, $3); Q.DeclareArray($1, $7, $10, $12); $$ = $1; }
    | list_id AT DIRECT_VARIABLE ':' TYPE_TIME ASSIGN time_exp
        { Q.SetDirectAddress($1, $3); Q.DeclareInitialized($1, $5, $7); $$ = $1; }
    | list_id AT DIRECT_VARIABLE ':' TYPE_TIME
        { Q.SetDirectAddress($1, $3); $$ = $1; }
    | AT DIRECT_VARIABLE ':' TYPE_IDENTIFIER                { Q.DeleteText($2); $$ = nullptr; }
    | AT DIRECT_VARIABLE ':' STRUCTURE '[' exp ']'          { Q.DeleteText($2); Q.DeleteTree($6); $$ = nullptr; }
    | AT DIRECT_VARIABLE ':' ARRAY '[' array_arg ']' OF array_of { Q.DeleteText($2); Q.DeleteTree($6); $$ = nullptr; }
    | AT DIRECT_VARIABLE ':' TYPE_TIME                      { Q.DeleteText($2); $$ = nullptr; }
    ;

type_user_decl
    : TYPE { Q.BeginDeclarationBlock(TYPE_USER, nullptr); } type_user_body END_TYPE
        { Q.EndDeclarationBlock(); $$ = $3; }
    ;

type_user_body
    : single_type_user              { $$ = Q.NewNode(TYPE_USER, @1, {$1}); }
    | struct_type                   { $$ = Q.NewNode(TYPE_USER, @1, {$1}); }
    | enumerated_data_type          { $$ = Q.NewNode(TYPE_USER, @1, {$1}); }
    | sub_range_data_type           { $$ = Q.NewNode(TYPE_USER, @1, {$1}); }
    | type_user_body single_type_user       { $$ = Q.AppendChild($1, $2); }
    | type_user_body struct_type            { $$ = Q.AppendChild($1, $2); }
    | type_user_body enumerated_data_type   { $$ = Q.AppendChild($1, $2); }
    | type_user_body sub_range_data_type    { $$ = Q.AppendChild($1, $2); }
    ;

single_type_user
    : init ';'                      { $$ = $1; }
    | decl ';'                      { $$ = $1; }
    | error                         { $$ = Q.NewNode(ERROR_, @1, {}); }
    ;

struct_type
    : list_id ':' STRUCT { Q.BeginDeclarationBlock(STRUCT_TYPE_USER, nullptr); } init_decl_list END_STRUCT ';'
        { Q.BeginDeclarationBlock(TYPE_USER, nullptr); $$ = Q.NewNode(STRUCT, @3, {$1, $5}); }
    ;

init_decl_list
    : decl ';'                      { $$ = Q.NewNode(INIT_DECL_LIST, @1, {$1}); }
    | init ';'                      { $$ = Q.NewNode(INIT_DECL_LIST, @1, {$1}); }
    | init_decl_list decl ';'       { $$ = Q.AppendChild($1, $2); }
    | init_decl_list init ';'       { $$ = Q.AppendChild($1, $2); }
    | error                         { $$ = Q.NewNode(INIT_DECL_LIST, @1, {Q.NewNode(ERROR_, @1, {})}); }
    | init_decl_list error          { $$ = Q.AppendChild($1, Q.NewNode(ERROR_, @2, {})); }
    ;

enumerated_data_type
    : list_id ':' '(' list_id ')' ';'                       { $$ = Q.NewNode(ENUM, @1, {$1, $4}); }
    | list_id ':' '(' list_id ')' ASSIGN IDENTIFIER ';'     { $$ = Q.NewNode(ENUM, @1, {$1, $4, Q.NewIdNode($7, @7)}); }
    ;

sub_range_data_type
    : list_id ':' TYPE_IDENTIFIER '(' exp DOTDOT exp ')' ';'              { $$ = Q.NewNode(SUB_RANGE, @1, {$1, $5, $7}); }
    | list_id ':' TYPE_IDENTIFIER '(' exp DOTDOT exp ')' ASSIGN exp ';'   { $$ = Q.NewNode(SUB_RANGE, @1, {$1, $5, $7, $10}); }
    ;

array_index
    : exp DOTDOT exp                { $$ = Q.NewNode(DOTDOT, @2, {$1, $3}); }
    ;

array_arg
    : array_index                   { $$ = Q.NewNode(ARRAY_ARG, @1, {$1}); }
    | array_arg ',' array_index     { $$ = Q.AppendChild($1, $3); }
    ;

array_of
    : base_type                     { $$ = $1; }
    | nested_array base_type        { yyerror("SORRY, WILL BE SUPPORTED SOON"); Q.DeleteTree($1); $$ = Q.ErrorType(); }
    ;

nested_array
    : ARRAY '[' array_arg ']' OF                    { $$ = Q.NewNode(ARRAY, @1, {$3}); }
    | nested_array ARRAY '[' array_arg ']' OF       { $$ = Q.AppendChild($1, $4); }
    ;

base_type
    : TYPE_IDENTIFIER               { $$ = $1; }
    | TYPE_TIME                     { $$ = $1; }
    ;

array_init_list
    : '[' array_list ']'            { $$ = $2; }
    ;

array_list
    : base                          { $$ = Q.NewNode(ARRAY_INIT_LIST, @1, {$1}); }
    | array_list ',' base           { $$ = Q.AppendChild($1, $3); }
    | exp '(' base ')'              { $$ = Q.NewNode(ARRAY_INIT_LIST, @1, {Q.NewNode(DUP, @1, {$1}), $3}); }
    | array_list ',' exp '(' base ')'  { $$ = Q.AppendChild(Q.AppendChild($1, Q.NewNode(DUP, @3, {$3})), $5); }
    ;

struct_init_list
    : '(' struct_list ')'           { $$ = $2; }
    ;

struct_list
    : IDENTIFIER ASSIGN base                    { $$ = Q.NewNode(STRUCT_INIT_LIST, @1, {Q.NewIdNode($1, @1), $3}); }
    | struct_list ',' IDENTIFIER ASSIGN base    { $$ = Q.AppendChild(Q.AppendChild($1, Q.NewIdNode($3, @3)), $5); }
    ;

base
    : exp                           { $$ = $1; }
    | array_init_list               { $$ = $1; }
    | struct_init_list              { $$ = $1; }
    ;

/* Statements */

stmt_list
    : stmt                          { $$ = Q.NewNode(STMT_LIST, @1, {$1}); }
    | stmt_list stmt                { if (Q.TooManyErrors()) { Q.DeleteTree($2); Q.DeleteTree($1); YYABORT; } $$ = Q.AppendChild($1, $2); }
    ;

stmt
    : ';'                           { $$ = Q.NewNode(NOP, @1, {}); }
    | while ';'                     { $$ = $1; }
    | if ';'                        { $$ = $1; }
    | for ';'                       { $$ = $1; }
    | case ';'                      { $$ = $1; }
    | repeat ';'                    { $$ = $1; }
    | assignment ';'                { $$ = $1; }
    | EXIT ';'                      { $$ = Q.NewNode(EXIT, @1, {}); }
    | RETURN ';'                    { $$ = Q.NewNode(RETURN, @1, {}); }
    | IDENTIFIER '(' parameter_list ')' ';'     { $$ = Q.NewFunctionCall($1, @1, 0, $3); }
    | IDENTIFIER '(' ')' ';'                    { $$ = Q.NewFunctionCall($1, @1, 0, nullptr); }
    | IDENTIFIER '(' fb_parameter_list ')' ';'  { $$ = Q.NewFbCall($1, @1, $3); }
    | SYSTEM '(' IMM_INTEGER ')' ';'            { $$ = Q.NewNode(SYSTEM, @1, {Q.NewIntegerLiteral($3, @3)}); }
    | error                         { $$ = Q.NewNode(ERROR_, @1, {}); }
    ;

assignment
    : variable ASSIGN exp               { $$ = Q.NewNode(ASSIGN, @2, {$1, $3}); }
    | variable ASSIGN time_exp          { $$ = Q.NewNode(ASSIGN, @2, {$1, $3}); }
    | variable ASSIGN struct_init_list  { $$ = Q.NewNode(ASSIGN, @2, {$1, $3}); yyerror("cannot initialize struct here"); }
    | variable ASSIGN array_init_list   { $$ = Q.NewNode(ASSIGN, @2, {$1, $3}); yyerror("cannot initialize array here"); }
    ;

parameter_list
    : exp                           { $$ = Q.NewNode(PARAMETER_LIST, @1, {$1}); }
    | parameter_list ',' exp        { $$ = Q.AppendChild($1, $3); }
    ;

fb_parameter_list
    : IDENTIFIER ASSIGN exp                         { $$ = Q.NewNode(PARAMETER_LIST, @2, {Q.NewNode(ASSIGN_FB, @2, {Q.NewIdNode($1, @1), $3})}); }
    | IDENTIFIER ARROW variable                     { $$ = Q.NewNode(PARAMETER_LIST, @2, {Q.NewNode(ARROW, @2, {Q.NewIdNode($1, @1), $3})}); }
    | fb_parameter_list ',' IDENTIFIER ASSIGN exp   { $$ = Q.AppendChild($1, Q.NewNode(ASSIGN_FB, @4, {Q.NewIdNode($3, @3), $5})); }
    | fb_parameter_list ',' IDENTIFIER ARROW variable { $$ = Q.AppendChild($1, Q.NewNode(ARROW, @4, {Q.NewIdNode($3, @3), $5})); }
    ;

while
    : WHILE exp DO stmt_list END_WHILE          { $$ = Q.NewNode(WHILE, @1, {$2, $4}); }
    ;

repeat
    : REPEAT stmt_list UNTIL exp END_REPEAT     { $$ = Q.NewNode(REPEAT, @1, {$2, $4}); }
    ;

for
    : FOR assignment TO exp DO stmt_list END_FOR            { $$ = Q.NewNode(FOR, @1, {$2, $4, $6}); }
    | FOR assignment TO exp BY exp DO stmt_list END_FOR     { $$ = Q.NewNode(FOR, @1, {$2, $4, $6, $8}); }
    ;

if
    : IF exp THEN stmt_list END_IF                          { $$ = Q.NewNode(IF, @1, {$2, $4}); }
    | IF exp THEN stmt_list ELSE stmt_list END_IF           { $$ = Q.NewNode(IF, @1, {$2, $4, $6}); }
    | IF exp THEN stmt_list elseif_op END_IF                { $$ = Q.NewNode(IF, @1, {$2, $4, $5}); }
    | IF exp THEN stmt_list elseif_op ELSE stmt_list END_IF { $$ = Q.NewNode(IF, @1, {$2, $4, $5, $7}); }
    ;

elseif_op
    : ELSIF exp THEN stmt_list              { $$ = Q.NewNode(ELSEIF_LIST, @1, {Q.NewNode(ELSIF, @1, {$2, $4})}); }
    | elseif_op ELSIF exp THEN stmt_list    { $$ = Q.AppendChild($1, Q.NewNode(ELSIF, @2, {$3, $5})); }
    ;

case
    : CASE exp OF case_body ELSE stmt_list END_CASE     { $$ = Q.NewNode(CASE, @1, {$2, $4, $6}); }
    | CASE exp OF case_body END_CASE                    { $$ = Q.NewNode(CASE, @1, {$2, $4}); }
    ;

case_body
    : isv ':' stmt_list             { $$ = Q.NewNode(CASE_BODY_LIST, @1, {$1, $3}); }
    | case_body isv ':' stmt_list   { $$ = Q.AppendChild(Q.AppendChild($1, $2), $4); }
    ;

isv
    : signed_integer                                { $$ = Q.NewNode(ISV_LIST, @1, {Q.NewIntegerLiteral($1, @1)}); }
    | isv ',' signed_integer                        { $$ = Q.AppendChild($1, Q.NewIntegerLiteral($3, @3)); }
    | signed_integer DOTDOT signed_integer          { $$ = Q.NewNode(ISV_LIST, @1, {Q.NewNode(DOTDOT, @2, {Q.NewIntegerLiteral($1, @1), Q.NewIntegerLiteral($3, @3)})}); }
    | isv ',' signed_integer DOTDOT signed_integer  { $$ = Q.AppendChild($1, Q.NewNode(DOTDOT, @4, {Q.NewIntegerLiteral($3, @3), Q.NewIntegerLiteral($5, @5)})); }
    ;

signed_integer
    : IMM_INTEGER                   { $$ = $1; }
    | '+' IMM_INTEGER               { $$ = $2; }
    | '-' IMM_INTEGER               { $$ = int64_t(0ULL - uint64_t($2)); }
    ;

/* Variables */

variable
    : var                           { Q.ResolveAccess($1); $$ = $1; }
    ;

var
    : IDENTIFIER                    { $$ = Q.NewIdentifierNode($1, @1); }
    | array_element                 { $$ = $1; }
    | struct_element                { $$ = $1; }
    | DIRECT_VARIABLE               { Q.DeleteText($1); $$ = Q.NewNode(DIRECT_VARIABLE, @1, {}); }
    ;

struct_element
    : IDENTIFIER '.' IDENTIFIER     { $$ = Q.NewNode(DOT, @1, {Q.NewIdentifierNode($1, @1), Q.NewIdNode($3, @3)}); }
    | var '.' IDENTIFIER            { $$ = Q.AppendChild($1, Q.NewIdNode($3, @3)); }
    ;

array_element
    : IDENTIFIER '[' exp_list ']'   { $$ = Q.NewNode(ARRAY_ELEMENT, @1, {Q.NewIdentifierNode($1, @1), $3}); }
    | var '[' exp_list ']'          { $$ = Q.AppendChild($1, $3); }
    ;

exp_list
    : exp                           { $$ = Q.NewNode(EXP_LIST, @1, {$1}); }
    | exp_list ',' exp              { $$ = Q.AppendChild($1, $3); }
    ;

/* Expressions */

exp
    : IMM_REAL                      { $$ = Q.NewRealLiteral($1, @1); }
    | IMM_INTEGER                   { $$ = Q.NewIntegerLiteral($1, @1); }
    | STR_DIR                       { $$ = Q.NewStringLiteral($1, @1); }
    | variable                      { $$ = $1; }
    | IDENTIFIER '(' parameter_list ')'     { $$ = Q.NewFunctionCall($1, @1, 1, $3); }
    | IDENTIFIER '(' ')'                    { $$ = Q.NewFunctionCall($1, @1, 1, nullptr); }
    | exp '+' exp                   { $$ = Q.NewNode('+', @2, {$1, $3}); }
    | exp '-' exp                   { $$ = Q.NewNode('-', @2, {$1, $3}); }
    | exp '*' exp                   { $$ = Q.NewNode('*', @2, {$1, $3}); }
    | exp '/' exp                   { $$ = Q.NewNode('/', @2, {$1, $3}); }
    | exp AND exp                   { $$ = Q.NewNode(AND, @2, {$1, $3}); }
    | exp OR exp                    { $$ = Q.NewNode(OR, @2, {$1, $3}); }
    | exp XOR exp                   { $$ = Q.NewNode(XOR, @2, {$1, $3}); }
    | exp GT exp                    { $$ = Q.NewNode(GT, @2, {$1, $3}); }
    | exp LT exp                    { $$ = Q.NewNode(LT, @2, {$1, $3}); }
    | exp GE exp                    { $$ = Q.NewNode(GE, @2, {$1, $3}); }
    | exp LE exp                    { $$ = Q.NewNode(LE, @2, {$1, $3}); }
    | exp EQ exp                    { $$ = Q.NewNode(EQ, @2, {$1, $3}); }
    | exp NE exp                    { $$ = Q.NewNode(NE, @2, {$1, $3}); }
    | exp POWER exp                 { $$ = Q.NewNode(POWER, @2, {$1, $3}); }
    | exp MOD exp                   { $$ = Q.NewNode(MOD, @2, {$1, $3}); }
    | '(' exp ')'                   { $$ = $2; }
    | '-' exp %prec NEG             { $$ = Q.NewNode(NEG, @1, {$2}); }
    | '+' exp %prec NEG             { $$ = $2; }
    | NOT exp                       { $$ = Q.NewNode(NOT, @1, {$2}); }
    | MOD '(' exp ',' exp ')'       { $$ = Q.NewNode(MOD, @1, {$3, $5}); }
    | '(' error ')'                 { $$ = Q.NewNode(ERROR_, @2, {}); }
    | TRUE_                         { $$ = Q.NewNode(TRUE_, @1, {}); }
    | FALSE_                        { $$ = Q.NewNode(FALSE_, @1, {}); }
    | CAST_FUNCTION_CALL '(' exp ')'    { $$ = Q.NewCastCall($1, @1, $3); }
    | MULDIV '(' exp ',' exp ',' exp ')'  { $$ = Q.NewNode(MULDIV, @1, {$3, $5, $7}); }
    | LIMIT '(' exp ',' exp ',' exp ')'   { $$ = Q.NewNode(LIMIT, @1, {$3, $5, $7}); }
    | SHL '(' exp ',' exp ')'       { $$ = Q.NewNode(SHL, @1, {$3, $5}); }
    | SHR '(' exp ',' exp ')'       { $$ = Q.NewNode(SHR, @1, {$3, $5}); }
    | ROL '(' exp ',' exp ')'       { $$ = Q.NewNode(ROL, @1, {$3, $5}); }
    | ROR '(' exp ',' exp ')'       { $$ = Q.NewNode(ROR, @1, {$3, $5}); }
    | ABS '(' exp ')'               { $$ = Q.NewNode(ABS, @1, {$3}); }
    | SQRT '(' exp ')'              { $$ = Q.NewNode(SQRT, @1, {$3}); }
    | MIN '(' exp_list ')'          { $$ = Q.NewNode(MIN, @1, {$3}); }
    | MAX '(' exp_list ')'          { $$ = Q.NewNode(MAX, @1, {$3}); }
    ;

time_exp
    : TIME_OF_DAY_DIR               { $$ = Q.NewNode(TIME_OF_DAY_DIR, @0, {}); }
    | DATE_AND_TIME_DIR             { $$ = Q.NewNode(DATE_AND_TIME_DIR, @0, {}); }
    | DATE_DIR                      { $$ = Q.NewNode(DATE_DIR, @0, {}); }
    | TIME_DIR                      { $$ = Q.NewNode(TIME_DIR, @0, {}); }
    | time_exp '+' time_exp         { $$ = Q.NewNode('+', @2, {$1, $3}); }
    | time_exp '-' time_exp         { $$ = Q.NewNode('-', @2, {$1, $3}); }
    | time_exp '*' exp              { $$ = Q.NewNode('*', @2, {$1, $3}); }
    | exp '*' time_exp              { $$ = Q.NewNode('*', @2, {$1, $3}); }
    | time_exp '/' exp              { $$ = Q.NewNode('/', @2, {$1, $3}); }
    | exp '/' time_exp              { $$ = Q.NewNode('/', @2, {$1, $3}); }
    ;

%%

// A broken declaration skips to the next ';' or END_VAR (or the end of input), which becomes the
// look-ahead; the values of skipped tokens are released.
static void Resynchronise() {
    if (yychar == TOK_YYEMPTY) yychar = yylex();
    while (yychar != ';' && yychar != TOK_END_VAR && yychar > 0) {
        if (yychar == TOK_IDENTIFIER || yychar == TOK_DIRECT_VARIABLE)
            Q.DeleteText(yylval.str);
        else if (yychar == TOK_STR_DIR)
            Q.DeleteStringLiteral(yylval.sbuf);
        yychar = yylex();
    }
}

void yyerror(const char* message) { Q.ReportSyntaxError(message, yylloc.first_line, yylloc.first_column); }

namespace {
// Name of a grammar symbol as the parser's symbol-name table gives it.
const char* SymbolName(yysymbol_kind_t kind) {
    static const char* const kCharTokens[] = {"'('", "')'", "'*'", "'+'", "','", "'-'", "'.'",
                                              "'/'", "':'", "';'", "'['", "']'"};
    int k = int(kind);
    if (k >= 0 && k <= 2) return GetTokenName(255 + k);
    if (k >= 3 && k < 3 + (TOKEN_END - IMM_INTEGER)) return GetTokenName(255 + k);
    int c = k - (3 + (TOKEN_END - IMM_INTEGER));
    if (c >= 0 && c < 12) return kCharTokens[c];
    return "$undefined";
}
}  // namespace

static int yyreport_syntax_error(const yypcontext_t* ctx) {
    yysymbol_kind_t lookahead = yypcontext_token(ctx);
    std::string message = "syntax error";
    // A state whose row is the default one lists nothing, not even the unexpected token.
    if (lookahead != YYSYMBOL_YYEMPTY && !yypact_value_is_default(yypact[+*ctx->yyssp])) {
        message += ", unexpected " + SymbolDisplayName(SymbolName(lookahead));
        yysymbol_kind_t expected[5];
        int n = yypcontext_expected_tokens(ctx, expected, 5);
        if (n > 0 && n <= 4) {
            for (int i = 0; i < n; ++i)
                message += (i == 0 ? ", expecting " : " or ") + SymbolDisplayName(SymbolName(expected[i]));
        }
    }
    yyerror(message.c_str());
    return 0;
}

const char* ParserSymbolName(int kind) { return SymbolName(yysymbol_kind_t(kind)); }

SourceLocation CurrentTokenLocation() { return yylloc; }
