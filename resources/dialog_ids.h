// Control identifiers of the module's dialog templates, shared by dialogs.rc and the dialog
// code. Plain macros, because the resource compiler reads this file too. The numbers are
// fixed by the templates' layout and by translation tables that name controls by number.
#pragma once

// STARTDLG
#define IDC_START_DESTINATION 101
#define IDC_START_BROWSE 102
#define IDC_START_TEXT 103
#define IDC_START_PROGRESS 104
#define IDC_START_PICTURE 105

// LICENSEDLG
#define IDC_LICENSE_TEXT 101
#define IDC_LICENSE_PICTURE 102

// REPLACEFILEDLG
#define IDC_REPLACE_NAME 101
#define IDC_REPLACE_OLD_ICON 102
#define IDC_REPLACE_NEW_ICON 103
#define IDC_REPLACE_OLD_SIZE 104
#define IDC_REPLACE_NEW_SIZE 105
#define IDC_REPLACE_OLD_TIME 106
#define IDC_REPLACE_NEW_TIME 107
#define IDC_REPLACE_YES 108
#define IDC_REPLACE_NO 109
#define IDC_REPLACE_RENAME 110
#define IDC_REPLACE_YES_TO_ALL 111
#define IDC_REPLACE_NO_TO_ALL 112
#define IDC_REPLACE_CANCEL 113

// RENAMEDLG
#define IDC_RENAME_OLD_NAME 101
#define IDC_RENAME_NEW_NAME 102

// GETPASSWORD1
#define IDC_PASSWORD_FIELD 101
#define IDC_PASSWORD_FILE_NAME 102

// ASKNEXTVOL
#define IDC_NEXT_VOLUME_NAME 101
#define IDC_NEXT_VOLUME_BROWSE 102
