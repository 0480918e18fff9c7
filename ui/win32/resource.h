// Identifiers of the Windows dialog's resources, shared by resources/kelvane.rc and the code.
#pragma once

#define IDD_MAIN 102
#define IDI_MAIN 128

#define IDC_DIRECTORY 1000
#define IDC_BROWSE 1001
#define IDC_STOP 1002
#define IDC_START 1003
#define IDC_DIRECTORY_LABEL 1004
#define IDC_STATUS 1005
