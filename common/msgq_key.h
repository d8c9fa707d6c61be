// Where the agent's command queue is found; shared by the agent and caldrix-msg.
#pragma once

inline constexpr char MSGQ_KEY_DIR[] = "/etc/Caldrix/conf/";
inline constexpr char MSGQ_KEY_FILE[] = "param.xml";
inline constexpr int MSGQ_PROJECT_ID = 255;
// Longest command text a message carries (no terminator needed).
inline constexpr int MSGQ_TEXT_SIZE = 256;
// Owner only: no other user may command the agent.
inline constexpr int MSGQ_MODE = 0600;
