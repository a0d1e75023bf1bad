/* The floor of a CGI request: a program that answers a fixed text and does
   nothing else (used by bench/wordbridge_load.py). */
#include <stdio.h>

int main(void) {
    fputs("Content-Type: text/xml;charset=utf-8\r\n\r\n<result><status>ok</status></result>\n", stdout);
    return 0;
}
