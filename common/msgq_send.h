// Sending one command to the agent's message queue, as the gateway's other programs tell it
// about changes they made (caldrix-msg, the LAN daemon).
#pragma once

#include <string>

// 0 sent; 1 no agent queue; 2 the text is longer than MSGQ_TEXT_SIZE; 3 the queue did not take
// it. Never waits on a full queue.
int send_agent_command(const std::string &text);
