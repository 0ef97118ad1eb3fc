; SPDX-License-Identifier: GPL-3.0-or-later
; The Windows installer: makensis -DVERSION=1.2 -DSTAGE=<folder> -DOUTFILE=<exe>
; lintrel.nsi (tools/package-windows.sh does it). STAGE holds what the zip
; holds; the installer puts it into Program Files, adds the Start menu
; entries and the entry in Installed apps, and its uninstaller takes all of
; it away again. The user's kept window (%APPDATA%\Lintrel) is the user's and
; stays, as the settings of other users' accounts do.
; A 64-bit installer for a 64-bit program (and one that Wine runs without
; its 32-bit half).
Target amd64-unicode
!include MUI2.nsh

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lintrel"

Name "Lintrel ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Lintrel"
InstallDirRegKey HKLM "${KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
BrandingText "Lintrel ${VERSION}"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "Lintrel"
VIAddVersionKey "FileDescription" "Lintrel ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "GNU General Public License, version 3 or later"

!define MUI_ICON "${STAGE}\lintrel.ico"
!define MUI_UNICON "${STAGE}\lintrel.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\lintrel.exe"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; What is installed, one list for both ways.
!macro Files DO
    ${DO} "lintrel.exe"
    ${DO} "lintrel-cli.exe"
    ${DO} "lintrel-demo-device.exe"
    ${DO} "lintrel.ico"
    ${DO} "LICENSE.txt"
    ${DO} "README.txt"
!macroend
!macro Install NAME
    File "${STAGE}\${NAME}"
!macroend
!define Install "!insertmacro Install"
!macro Remove NAME
    Delete "$INSTDIR\${NAME}"
!macroend
!define Remove "!insertmacro Remove"

Section "Lintrel"
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    !insertmacro Files "${Install}"
    SetOutPath "$INSTDIR\licenses"
    File /r "${STAGE}\licenses\*.*"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateDirectory "$SMPROGRAMS\Lintrel"
    CreateShortcut "$SMPROGRAMS\Lintrel\Lintrel.lnk" "$INSTDIR\lintrel.exe"
    CreateShortcut "$SMPROGRAMS\Lintrel\Lintrel demo.lnk" "$INSTDIR\lintrel-demo-device.exe" "--launch" \
        "$INSTDIR\lintrel.ico"
    CreateShortcut "$SMPROGRAMS\Lintrel\Uninstall Lintrel.lnk" "$INSTDIR\uninstall.exe"

    WriteRegStr HKLM "${KEY}" "DisplayName" "Lintrel ${VERSION}"
    WriteRegStr HKLM "${KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${KEY}" "Publisher" "Lintrel developers"
    WriteRegStr HKLM "${KEY}" "DisplayIcon" "$INSTDIR\lintrel.exe"
    WriteRegStr HKLM "${KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${KEY}" "NoRepair" 1
    WriteRegDWORD HKLM "${KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    !insertmacro Files "${Remove}"
    RMDir /r "$INSTDIR\licenses"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\Lintrel\Lintrel.lnk"
    Delete "$SMPROGRAMS\Lintrel\Lintrel demo.lnk"
    Delete "$SMPROGRAMS\Lintrel\Uninstall Lintrel.lnk"
    RMDir "$SMPROGRAMS\Lintrel"
    DeleteRegKey HKLM "${KEY}"
SectionEnd
