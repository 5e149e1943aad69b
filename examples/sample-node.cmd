@echo off
rem Sets up the sample node in the folder "node" beside this script and runs
rem zamp on it: the node's configuration (zamp.cfg, squish.cfg, areas.bbs,
rem echotoss.log) is copied there, its message bases are written afresh with
rem "zampmsg post" from the texts in texts\, zamp collects the mail for
rem John Doe, and zampmsg shows the personal area. Run it again and the node
rem is made anew. The programs are those one folder up (the zip's), or in
rem the folder ZAMP_BIN names.
setlocal
set "HERE=%~dp0"
set "BIN=%HERE%.."
if not "%ZAMP_BIN%"=="" set "BIN=%ZAMP_BIN%"
set "NODE=%HERE%node"
if exist "%NODE%" rmdir /s /q "%NODE%"
mkdir "%NODE%"
for %%f in (zamp.cfg squish.cfg areas.bbs echotoss.log) do copy "%HERE%%%f" "%NODE%" >nul
cd /d "%NODE%"
set "ZAMP=%BIN%\zamp.exe"
set "ZAMPMSG=%BIN%\zampmsg.exe"
set "TEXTS=%HERE%texts"

echo == Writing the sample message bases in %NODE%
call :post msgbase\general --squish FIDO.GENERAL "Alice Smith" "All" "Welcome to FIDO.GENERAL" welcome.txt
if errorlevel 1 goto failed
call :post msgbase\general --squish FIDO.GENERAL "Bob Miller" "John Doe" "Your question about points" points.txt
if errorlevel 1 goto failed
call :post msgbase\general --squish FIDO.GENERAL "Carol White" "Alice Smith" "Re: Welcome to FIDO.GENERAL" thanks.txt
if errorlevel 1 goto failed
call :post msgbase\general --squish FIDO.GENERAL "Dave Brown" "john doe" "Meeting on Saturday" meeting.txt
if errorlevel 1 goto failed
call :post msgbase\sysop --squish FIDO.SYSOP "Eve Black" "John Doe" "Not scanned in this run" sysop.txt
if errorlevel 1 goto failed
call :post msgbase\netdev --msg NET.DEV "Frank Green" "J. Doe" "Patch for the nodelist compiler" patch.txt
if errorlevel 1 goto failed
call :post msgbase\netdev --msg NET.DEV "Grace Hall" "All" "Release schedule" release.txt
if errorlevel 1 goto failed
call :post msgbase\chat --msg LOCAL.CHAT "Heidi King" "John Doe" "Coffee?" coffee.txt
if errorlevel 1 goto failed
call :post msgbase\bad --squish MAIL.BAD "Mallory" "John Doe" "Bad mail is excluded" bad.txt
if errorlevel 1 goto failed

echo.
echo == Running zamp -Czamp.cfg -Fechotoss.log
"%ZAMP%" -Czamp.cfg -Fechotoss.log
set STATUS=%ERRORLEVEL%
rem 1: new personal mail; 2 and 3: something failed (the messages say what).
if %STATUS% GTR 1 (
  echo sample-node.cmd: zamp failed with exit status %STATUS%
  exit /b %STATUS%
)
echo.
echo == The personal area: zampmsg list msgbase\personal
"%ZAMPMSG%" list msgbase\personal
echo.
echo == Its first message: zampmsg show msgbase\personal 1
"%ZAMPMSG%" show msgbase\personal 1
echo.
echo == Both bases are consistent: zampmsg check
"%ZAMPMSG%" check msgbase\personal
"%ZAMPMSG%" check msgbase\general
echo.
echo == A second run of the same command copies nothing (exit status 0)
"%ZAMP%" -Czamp.cfg -Fechotoss.log >nul
echo zamp exit status: %ERRORLEVEL%
exit /b 0

:post
"%ZAMPMSG%" post %1 %2 --area-tag %3 --from %4 --to %5 --subject %6 --text-file "%TEXTS%\%7" >nul
exit /b %ERRORLEVEL%

:failed
echo sample-node.cmd: zampmsg post failed
exit /b 2
