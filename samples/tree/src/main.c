/*
 * Prints three greeting lines numbered 0 to 2, then reports success.
 */
#include <stdio.h>

int main(void) {
    for (int i = 0; i < 3; i++)
        printf("hello, archive %d\n", i);
    return 0;
}
