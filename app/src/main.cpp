// quillon-app: the Vireline 6 firmware updater.

#include "updater_main.hpp"

int main() { quillon_app::run_updater(); }
