/* Preloaded into the bench's pcscd only: the vpcd driver binds its card ports on every interface,
 * where anyone on the network could put a card into the bench. Here a bind to the wildcard
 * address (0.0.0.0 or ::) becomes a bind to loopback (127.0.0.1 or ::1); every other bind passes
 * through unchanged. Any port: the driver's listeners are the only sockets this daemon binds to
 * an address (pcscd itself is handed its Unix socket), so the shim needs no list of ports.
 * Built without the sanitizers: their runtimes cannot be preloaded into a program built without
 * them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

typedef int (*BindFunction)(int, const struct sockaddr*, socklen_t);

static BindFunction realBind;

/* Resolved once at load, before the daemon starts threads. */
__attribute__((constructor)) static void findRealBind(void)
{
    realBind = (BindFunction)dlsym(RTLD_NEXT, "bind");
}

int bind(int fd, const struct sockaddr* address, socklen_t length)
{
    if (realBind == NULL) {
        errno = ENOSYS;
        return -1;
    }
    if (address != NULL && address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in)) {
        struct sockaddr_in loopback;
        memcpy(&loopback, address, sizeof loopback);
        if (loopback.sin_addr.s_addr == htonl(INADDR_ANY)) {
            loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return realBind(fd, (const struct sockaddr*)&loopback, sizeof loopback);
        }
    }
    if (address != NULL && address->sa_family == AF_INET6 && length >= sizeof(struct sockaddr_in6)) {
        struct sockaddr_in6 loopback;
        memcpy(&loopback, address, sizeof loopback);
        if (IN6_IS_ADDR_UNSPECIFIED(&loopback.sin6_addr)) {
            loopback.sin6_addr = in6addr_loopback;
            return realBind(fd, (const struct sockaddr*)&loopback, sizeof loopback);
        }
    }
    return realBind(fd, address, length);
}
