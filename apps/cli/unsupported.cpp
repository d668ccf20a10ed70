// tk40m drives the serial port through the POSIX terminal interface of Linux;
// elsewhere the console serves.
#include <cstdio>

int main()
{
    std::fputs("tk40m: this client runs on Linux only; use the console tk40m-console here.\n",
               stderr);
    return 1;
}
