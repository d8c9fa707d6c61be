// Handlers of the actions built so far.
#pragma once

#include <string>

// Stands in for both the model name and the description when the store holds none.
constexpr const char *DEFAULT_MODEL = "Internet Gateway Device UPnP";

std::string dotted(const unsigned char b[4]);

// The handlers share the action_handler signature so that they fit a soap_slot; `index` tells them
// under which action name to answer.
int _DeviceInfoGetInfo(int sock, const std::string &body, int index);
int _GetDeviceLog(int sock, const std::string &body, int index);
int _GetPersistentData(int sock, const std::string &body, int index);
int _SetPersistentData(int sock, const std::string &body, int index);
int _ConfigurationStarted(int sock, const std::string &body, int index);
int _ConfigurationFinished(int sock, const std::string &body, int index);
int _WANIPConnectionGetExternalIPAddress(int sock, const std::string &body, int index);
