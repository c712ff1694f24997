// The main loop of callhub. Each pass gathers every open socket into one select(), waits at most until the
// earliest timer, serves each ready socket through its owner's receive function, in a fixed order, and fires
// one timer that is due. It owns no protocol: the owners' lines in main_loop.cpp are all it knows of them.
#pragma once

[[noreturn]] void run_main_loop();
void main_loop_pass();
