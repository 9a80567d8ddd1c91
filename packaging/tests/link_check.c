/* Built against the staged install through pkg-config: both libraries link
 * and answer. */
#include <ostrel.h>
#include <regulatory.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    spectra_domains_t domains;
    memset(&domains, 0, sizeof domains);
    if (spectra_get_domains(&domains) != SPECTRA_OK)
        return 1;
    printf("%s\n", ostrel_str_code(0));
    return 0;
}
