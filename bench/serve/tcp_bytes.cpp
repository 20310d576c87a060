/*
 * Asks the Linux kernel through TCP_INFO how many bytes a socket has received, and gives 0 when
 * that cannot be read.
 */
#include "tcp_bytes.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace bench::serve {

uint64_t tcp_bytes_received(int fd) {
    struct tcp_info info {};
    socklen_t size = sizeof info;
    // getsockopt sets size to the bytes it filled; a size that ends before tcpi_bytes_received
    // means the counter was not written.
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(struct tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return 0;
    return info.tcpi_bytes_received;
}

}  // namespace bench::serve
