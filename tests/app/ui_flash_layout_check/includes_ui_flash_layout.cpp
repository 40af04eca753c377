// Compiled by tests against the sizes header next to it: the build must stop here exactly
// when the UI images do not fit the UI processor's flash.
#include "ui_flash_layout.hpp"
