// Hands the dispatch table the handlers of the subsystems that answer the ACS's messages.
#pragma once

// 0, or -1 when the table lacks a row named here.
int install_method_handlers();
