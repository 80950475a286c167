// Identifiers of the module's own icon and bitmap, shared by kivsfx.rc, the start-up code that
// loads them and the packer's resource editor that replaces them in an installer. Plain
// macros, because the resource compiler reads this file too. The numbers are fixed: icon
// editors and existing installers name these resources by number.
#pragma once

// The program icon: the icon group that Explorer shows and the start dialog uses.
#define IDI_MODULE_ICON 100
// The picture of the dialogs' left strip; optional (the packer adds it).
#define IDB_MODULE_BITMAP 101
