; ServerOrvane-Setup.exe: puts serverorvane.exe and serverorvane-console.exe under Program
; Files, the settings file and the secrets file under %ProgramData%\ServerOrvane, and runs the
; server in one of two modes (both serve the same port, so one at a time):
;   window   the operator's window, started at logon for every user, with a Start-menu entry;
;   service  the ServerOrvane Windows service, started at boot.
; The uninstaller removes the programs, the service and the entries, and keeps the settings.
;
; Silent: ServerOrvane-Setup.exe /S [/MODE=window|service] [/DBHOST=address] [/DBPORT=3306]
;         [/DBPASSWORD=...] /SERVICEPASSWORD=... [/PORT=9087] [/D=folder]
; Built by CMake: makensis -DBUILD_DIR=<folder of the programs> -DOUTFILE=<setup program>.
; 64-bit like the programs it installs (and Wine here runs 64-bit programs only).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

Name "Server Orvane"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\ServerOrvane"
VIProductVersion 107.0.0.0
VIAddVersionKey /LANG=1046 ProductName "Server Orvane"
VIAddVersionKey /LANG=1046 FileDescription "Server Orvane - instalação"
VIAddVersionKey /LANG=1046 FileVersion 107.0
VIAddVersionKey /LANG=1046 ProductVersion 107.0
VIAddVersionKey /LANG=1046 CompanyName ServerOrvane
VIAddVersionKey /LANG=1046 LegalCopyright ServerOrvane

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ServerOrvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Var Mode
Var DbHost
Var DbPort
Var DbPassword
Var ServicePassword
Var Port
Var DataDir
Var WindowRadio
Var HostField
Var DbPortField
Var DbPasswordField
Var ServicePasswordField

!insertmacro MUI_PAGE_DIRECTORY
Page custom ModePage ModePageLeave
Page custom SettingsPage SettingsPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

; One option of the command line into a variable, when given.
!macro Option NAME VAR
  ClearErrors
  ${GetOptions} $R0 "/${NAME}=" $R1
  ${IfNot} ${Errors}
    StrCpy ${VAR} $R1
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext all
  SetRegView 64
  StrCpy $Mode "window"
  StrCpy $DbHost "localhost"
  StrCpy $DbPort "3306"
  StrCpy $Port "9087"
  ${GetParameters} $R0
  !insertmacro Option MODE $Mode
  !insertmacro Option DBHOST $DbHost
  !insertmacro Option DBPORT $DbPort
  !insertmacro Option DBPASSWORD $DbPassword
  !insertmacro Option SERVICEPASSWORD $ServicePassword
  !insertmacro Option PORT $Port
  ${If} $Mode != "window"
  ${AndIf} $Mode != "service"
    MessageBox MB_ICONSTOP "/MODE must be window or service." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  ; The service refuses to start without a password for the app: ask for one now.
  ${If} ${Silent}
  ${AndIf} $ServicePassword == ""
    SetErrorLevel 2
    Abort
  ${EndIf}
  ${If} ${Silent}
    Call CheckPasswordLength
  ${EndIf}
FunctionEnd

; A new install needs a service password of 12 characters or more (the service refuses a
; shorter one); an upgrade keeps the one the phones carry, and the service warns about it.
Function CheckPasswordLength
  StrLen $R2 $ServicePassword
  ${If} $R2 < 12
  ${AndIfNot} ${FileExists} "$APPDATA\ServerOrvane\ServerOrvane.ini"
    MessageBox MB_ICONEXCLAMATION "A senha do serviço precisa de pelo menos 12 caracteres." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
FunctionEnd

Function ModePage
  !insertmacro MUI_HEADER_TEXT "Modo" "Como o Server Orvane vai rodar neste computador."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateRadioButton} 0 0 100% 24u "Janela do operador, aberta ao entrar no Windows"
  Pop $WindowRadio
  ${NSD_CreateRadioButton} 0 30u 100% 24u "Serviço do Windows, iniciado com o computador"
  Pop $1
  ${If} $Mode == "service"
    ${NSD_Check} $1
  ${Else}
    ${NSD_Check} $WindowRadio
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ModePageLeave
  ${NSD_GetState} $WindowRadio $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $Mode "window"
  ${Else}
    StrCpy $Mode "service"
  ${EndIf}
FunctionEnd

Function SettingsPage
  !insertmacro MUI_HEADER_TEXT "Banco de dados e serviço" "Onde está o banco de dados e as senhas."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 45% 12u "Endereço do banco de dados"
  Pop $0
  ${NSD_CreateText} 50% 0 50% 12u $DbHost
  Pop $HostField
  ${NSD_CreateLabel} 0 18u 45% 12u "Porta do banco de dados"
  Pop $0
  ${NSD_CreateNumber} 50% 18u 50% 12u $DbPort
  Pop $DbPortField
  ${NSD_CreateLabel} 0 36u 45% 12u "Senha do banco de dados"
  Pop $0
  ${NSD_CreatePassword} 50% 36u 50% 12u $DbPassword
  Pop $DbPasswordField
  ${NSD_CreateLabel} 0 54u 45% 12u "Senha do serviço (a do aplicativo)"
  Pop $0
  ${NSD_CreatePassword} 50% 54u 50% 12u $ServicePassword
  Pop $ServicePasswordField
  nsDialogs::Show
FunctionEnd

Function SettingsPageLeave
  ${NSD_GetText} $HostField $DbHost
  ${NSD_GetText} $DbPortField $DbPort
  ${NSD_GetText} $DbPasswordField $DbPassword
  ${NSD_GetText} $ServicePasswordField $ServicePassword
  ${If} $ServicePassword == ""
    MessageBox MB_ICONEXCLAMATION "A senha do serviço é obrigatória."
    Abort
  ${EndIf}
  Call CheckPasswordLength
FunctionEnd

; Stops whatever of ours runs from $INSTDIR, so that its files can be replaced or removed.
!macro StopServer UN
Function ${UN}StopServer
  ${If} ${FileExists} "$INSTDIR\serverorvane.exe"
    nsExec::Exec '"$INSTDIR\serverorvane.exe" service stop'
    Pop $0
    nsExec::Exec '"$INSTDIR\serverorvane.exe" service remove'
    Pop $0
  ${EndIf}
  nsExec::Exec 'taskkill /f /im serverorvane-console.exe'
  Pop $0
FunctionEnd
!macroend
!insertmacro StopServer ""
!insertmacro StopServer "un."

Section "Server Orvane"
  Call StopServer
  SetOutPath "$INSTDIR"
  File "${BUILD_DIR}/serverorvane.exe"
  File "${BUILD_DIR}/serverorvane-console.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; %ProgramData%\ServerOrvane, where both modes keep their files.
  StrCpy $DataDir "$APPDATA\ServerOrvane"
  CreateDirectory "$DataDir"
  ${If} ${FileExists} "$DataDir\ServerOrvane.ini"
    FileOpen $0 "$DataDir\existing-install" w
    FileClose $0
  ${EndIf}
  WriteINIStr "$DataDir\ServerOrvane.ini" "Banco" "Endereco" "$DbHost"
  WriteINIStr "$DataDir\ServerOrvane.ini" "Banco" "Porta" "$Port"

  ; The secrets file is closed to everyone but Administrators and SYSTEM (the service's
  ; account) before anything is written to it; in window mode the user who installs, who runs
  ; the window, may read it too.
  FileOpen $0 "$DataDir\secrets" w
  FileClose $0
  nsExec::Exec 'icacls "$DataDir\secrets" /inheritance:r /grant:r *S-1-5-32-544:F *S-1-5-18:F'
  Pop $0
  ${If} $Mode == "window"
    ReadEnvStr $1 USERNAME
    nsExec::Exec 'icacls "$DataDir\secrets" /grant "$1:R"'
    Pop $0
    ; The window saves its settings at every start.
    nsExec::Exec 'icacls "$DataDir" /grant *S-1-5-32-545:(OI)(CI)M'
    Pop $0
  ${EndIf}
  FileOpen $0 "$DataDir\secrets" w
  FileWrite $0 "ORVANE_SERVICE_PASSWORD=$ServicePassword$\r$\n"
  FileWrite $0 "ORVANE_DB_PASSWORD=$DbPassword$\r$\n"
  FileWrite $0 "ORVANE_DB_PORT=$DbPort$\r$\n"
  FileClose $0

  ${If} $Mode == "window"
    WriteRegStr HKLM "${RUN_KEY}" "ServerOrvane" '"$INSTDIR\serverorvane-console.exe"'
    CreateShortCut "$SMPROGRAMS\Server Orvane.lnk" "$INSTDIR\serverorvane-console.exe"
  ${Else}
    DeleteRegValue HKLM "${RUN_KEY}" "ServerOrvane"
    Delete "$SMPROGRAMS\Server Orvane.lnk"
    nsExec::ExecToLog '"$INSTDIR\serverorvane.exe" service install'
    Pop $0
    ${If} $0 != 0
      SetErrorLevel 3
      Abort "The service could not be installed."
    ${EndIf}
    nsExec::ExecToLog '"$INSTDIR\serverorvane.exe" service start'
    Pop $0
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Server Orvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "107.0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "ServerOrvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\serverorvane-console.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "Uninstall"
  Call un.StopServer
  DeleteRegValue HKLM "${RUN_KEY}" "ServerOrvane"
  Delete "$SMPROGRAMS\Server Orvane.lnk"
  Delete "$INSTDIR\serverorvane.exe"
  Delete "$INSTDIR\serverorvane-console.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The settings and secrets under %ProgramData%\ServerOrvane stay for a later install.
SectionEnd
