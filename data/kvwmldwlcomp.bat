@echo off
rem Compression tool of the attachment download batch (parcelrun).
rem The first line below that names a program ending in .exe is run with
rem %1 = the directory of the saved attachments, %2 = the zip file to write
rem (both in double quotes).  The home's tools directory comes first in the
rem search path; zip.exe there is Info-ZIP's zip (-j: the files flat,
rem without their directory).
zip.exe -q -j -r %2 %1
