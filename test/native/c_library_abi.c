/* Prints, one per line, every constant, size and offset that the module's
 * calls hand to the C library, as the headers it is built with define them.
 * The module is compiled against glibc's headers and runs on glibc or musl;
 * test/libc.test.js builds this with each C library's compiler at hand and
 * compares the lists. A line "~name value" is a size that may differ, where
 * the module only needs glibc's to be the larger (an object the C library
 * only ever finds zeroed, at the start of a bigger one). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#define V(name) printf("%s %lld\n", #name, (long long)(name));
#define SIZE(type) printf("sizeof(%s) %zu\n", #type, sizeof(type));
#define AT(type, member) printf("offsetof(%s, %s) %zu %zu\n", #type, #member, offsetof(type, member), sizeof(((type*)0)->member));
#define ZEROED(type) printf("~sizeof(%s) %zu\n", #type, sizeof(type));

int main(void) {
  /* open(2), fcntl(2), flock(2), mmap(2), lseek(2), faccessat(2), statx(2) */
  V(O_RDONLY) V(O_WRONLY) V(O_RDWR) V(O_CLOEXEC) V(O_DIRECTORY) V(O_NOCTTY) V(O_NONBLOCK)
  V(F_GETFD) V(F_SETFD) V(F_GETFL) V(F_SETFL) V(F_DUPFD_CLOEXEC) V(FD_CLOEXEC) V(LOCK_EX) V(LOCK_NB) V(LOCK_UN)
  V(PROT_READ) V(PROT_WRITE) V(MAP_PRIVATE) V(MAP_SHARED) V(MAP_ANONYMOUS) V((long long)(intptr_t)MAP_FAILED)
  V(SEEK_SET) V(AT_FDCWD) V(AT_EACCESS) V(AT_EMPTY_PATH) V(AT_SYMLINK_NOFOLLOW) V(X_OK)
  V(ST_NOEXEC) V(PATH_MAX) V(NAME_MAX)
  /* sysconf(3), getrlimit(2), clock_gettime(2) */
  V(_SC_PAGESIZE) V(RLIMIT_STACK) V(RLIMIT_NOFILE) V((long long)RLIM_INFINITY) V(CLOCK_MONOTONIC)
  /* sigaction(2) */
  V(SIGABRT) V(SIGPIPE) V(SIGURG) V(SIGXFSZ) V((long long)(intptr_t)SIG_DFL) V((long long)(intptr_t)SIG_IGN)
  V(SA_RESTART) V(SA_SIGINFO) V(SA_RESETHAND) V(SA_NODEFER) V(SA_ONSTACK)
  /* syscall(2): the numbers the module passes */
  V(SYS_capget) V(SYS_faccessat) V(SYS_futex) V(SYS_getdents64) V(SYS_gettid) V(SYS_pread64) V(SYS_preadv)
  V(SYS_read) V(SYS_readv) V(SYS_recvfrom) V(SYS_recvmmsg) V(SYS_recvmsg) V(SYS_statx) V(SYS_tgkill)
  /* errno values, which the module names to JavaScript */
  V(EPERM) V(ENOENT) V(ESRCH) V(EINTR) V(EIO) V(ENXIO) V(E2BIG) V(ENOEXEC) V(EBADF) V(ECHILD) V(EAGAIN)
  V(ENOMEM) V(EACCES) V(EFAULT) V(ENOTBLK) V(EBUSY) V(EEXIST) V(EXDEV) V(ENODEV) V(ENOTDIR) V(EISDIR)
  V(EINVAL) V(ENFILE) V(EMFILE) V(ENOTTY) V(ETXTBSY) V(EFBIG) V(ENOSPC) V(ESPIPE) V(EROFS) V(EMLINK)
  V(EPIPE) V(EDOM) V(ERANGE) V(EDEADLK) V(ENAMETOOLONG) V(ENOLCK) V(ENOSYS) V(ENOTEMPTY) V(ELOOP)
  V(ENOMSG) V(EIDRM) V(ECHRNG) V(EL2NSYNC) V(EL3HLT) V(EL3RST) V(ELNRNG) V(EUNATCH) V(ENOCSI) V(EL2HLT)
  V(EBADE) V(EBADR) V(EXFULL) V(ENOANO) V(EBADRQC) V(EBADSLT) V(EBFONT) V(ENOSTR) V(ENODATA) V(ETIME)
  V(ENOSR) V(ENONET) V(ENOPKG) V(EREMOTE) V(ENOLINK) V(EADV) V(ESRMNT) V(ECOMM) V(EPROTO) V(EMULTIHOP)
  V(EDOTDOT) V(EBADMSG) V(EOVERFLOW) V(ENOTUNIQ) V(EBADFD) V(EREMCHG) V(ELIBACC) V(ELIBBAD) V(ELIBSCN)
  V(ELIBMAX) V(ELIBEXEC) V(EILSEQ) V(ERESTART) V(ESTRPIPE) V(EUSERS) V(ENOTSOCK) V(EDESTADDRREQ)
  V(EMSGSIZE) V(EPROTOTYPE) V(ENOPROTOOPT) V(EPROTONOSUPPORT) V(ESOCKTNOSUPPORT) V(EOPNOTSUPP)
  V(EPFNOSUPPORT) V(EAFNOSUPPORT) V(EADDRINUSE) V(EADDRNOTAVAIL) V(ENETDOWN) V(ENETUNREACH) V(ENETRESET)
  V(ECONNABORTED) V(ECONNRESET) V(ENOBUFS) V(EISCONN) V(ENOTCONN) V(ESHUTDOWN) V(ETOOMANYREFS)
  V(ETIMEDOUT) V(ECONNREFUSED) V(EHOSTDOWN) V(EHOSTUNREACH) V(EALREADY) V(EINPROGRESS) V(ESTALE)
  V(EUCLEAN) V(ENOTNAM) V(ENAVAIL) V(EISNAM) V(EREMOTEIO) V(EDQUOT) V(ENOMEDIUM) V(EMEDIUMTYPE)
  V(ECANCELED) V(ENOKEY) V(EKEYEXPIRED) V(EKEYREVOKED) V(EKEYREJECTED) V(EOWNERDEAD) V(ENOTRECOVERABLE)
  V(ERFKILL) V(EHWPOISON)
  /* the structs passed in or read back */
  SIZE(sigset_t) SIZE(struct sigaction)
  AT(struct sigaction, sa_handler) AT(struct sigaction, sa_mask) AT(struct sigaction, sa_flags)
  SIZE(struct statfs) AT(struct statfs, f_type) AT(struct statfs, f_flags)
  SIZE(struct rlimit) AT(struct rlimit, rlim_cur) AT(struct rlimit, rlim_max)
  SIZE(struct utsname) AT(struct utsname, release)
  SIZE(struct timespec) AT(struct timespec, tv_sec) AT(struct timespec, tv_nsec)
  SIZE(struct iovec) AT(struct iovec, iov_base) AT(struct iovec, iov_len)
  AT(struct dl_phdr_info, dlpi_addr) AT(struct dl_phdr_info, dlpi_name) AT(struct dl_phdr_info, dlpi_phdr)
  AT(struct dl_phdr_info, dlpi_phnum)
  SIZE(off_t) SIZE(ssize_t) SIZE(uid_t) SIZE(gid_t) SIZE(pid_t) SIZE(mode_t) SIZE(rlim_t) SIZE(long)
  /* A static mutex, PTHREAD_MUTEX_INITIALIZER: all zero on both, 48 bytes on
   * glibc arm64 and 40 on musl; glibc's must be the larger. */
  ZEROED(pthread_mutex_t)
  {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    const unsigned char* b = (const unsigned char*)&m;
    int zero = 1;
    for (size_t i = 0; i < sizeof m; ++i) zero &= b[i] == 0;
    printf("PTHREAD_MUTEX_INITIALIZER-is-zero %d\n", zero);
  }
  return 0;
}
