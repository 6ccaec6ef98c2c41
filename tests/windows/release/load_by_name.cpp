// The control of the planted-DLL check: loads each DLL named on its command line by name
// alone, the way a program that trusts the search order would, so a planted copy beside it is
// what gets loaded. Exits 0 when every one loaded.
#include <windows.h>

#include <shellapi.h>

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 1;
    int result = 0;
    for (int i = 1; i < argc; ++i) {
        if (!LoadLibraryW(argv[i]))
            result = 1;
    }
    return result;
}
