// Bytes a TCP connection has received since it opened (Linux TCP_INFO);
// 0 when the socket cannot say.  Apart from connection_watch.cpp because
// the kernel's tcp_info and the C library's cannot share a file.
#pragma once

#include <cstdint>

namespace bench::serve {

uint64_t tcp_bytes_received(int fd);

}  // namespace bench::serve
