// Tells the service manager (systemd, Type=notify) about the program's state over the datagram
// socket named by $NOTIFY_SOCKET. Without that variable nothing is sent.
#pragma once

#include <string_view>

namespace drv::app {

// Sends `state` ("READY=1", "STOPPING=1", "STATUS=...", newline-separated assignments).
// Returns true when the message was sent; false without a socket or when sending failed.
bool notifyServiceManager(std::string_view state);

}  // namespace drv::app
