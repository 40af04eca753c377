// Compiled by a test against the oversize sizes header next to it: the build must stop here.
#include "ui_flash_layout.hpp"
