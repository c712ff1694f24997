// callhub, the control process of the base station.
#include <cstdlib>

#include "callhub/shell/main_loop.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/shell/startup.h"

int main(int argc, char** argv) {
    apply_setting_defaults();
    start_options options;
    if (!read_options(argc, argv, options)) return EXIT_FAILURE;
    start_up(options);
    run_main_loop();
}
