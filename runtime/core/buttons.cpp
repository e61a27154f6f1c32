/*
 * Packs two d-pad flip flags into one int: (0, 5) stores 2.
 */
#include "core/buttons.h"

static int flip = 0;

extern "C" {

void qv_setDPadFlipped(int flipLeftRight, int flipUpDown) { flip = (flipLeftRight ? 1 : 0) | (flipUpDown ? 2 : 0); }
int qv_getDPadFlip(void) { return flip; }

}
