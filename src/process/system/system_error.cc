/*
 * Turns errno values into a name and a description through two constant tables: the rows
 * themselves, and an index from each code to its row. system_error first reduces a raw errno to a
 * code that has a row, or to 0; system_error_text then goes from that code through the index to
 * the row and joins its two strings. Index value 0 leads to the UnknownErrno row, so a lookup
 * always ends at a real row. Static assertions check the rows and the index against each other at
 * compile time, and nothing here changes at run time.
 */
#include "process/system/system_error.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace handover {

namespace {

// Linux's errno values 1 to 133, less 41 and 58, which Linux leaves unused,
// with the short descriptions of the kernel's own headers; 0 stands for every
// value that is not here.
constexpr system_error_row rows[] = {
    {0, "UnknownErrno", "Unknown errno"},
    {1, "EPERM", "Operation not permitted"},
    {2, "ENOENT", "No such file or directory"},
    {3, "ESRCH", "No such process"},
    {4, "EINTR", "Interrupted system call"},
    {5, "EIO", "I/O error"},
    {6, "ENXIO", "No such device or address"},
    {7, "E2BIG", "Argument list too long"},
    {8, "ENOEXEC", "Exec format error"},
    {9, "EBADF", "Bad file number"},
    {10, "ECHILD", "No child processes"},
    {11, "EAGAIN", "Try again"},
    {12, "ENOMEM", "Out of memory"},
    {13, "EACCES", "Permission denied"},
    {14, "EFAULT", "Bad address"},
    {15, "ENOTBLK", "Block device required"},
    {16, "EBUSY", "Device or resource busy"},
    {17, "EEXIST", "File exists"},
    {18, "EXDEV", "Cross-device link"},
    {19, "ENODEV", "No such device"},
    {20, "ENOTDIR", "Not a directory"},
    {21, "EISDIR", "Is a directory"},
    {22, "EINVAL", "Invalid argument"},
    {23, "ENFILE", "File table overflow"},
    {24, "EMFILE", "Too many open files"},
    {25, "ENOTTY", "Not a typewriter"},
    {26, "ETXTBSY", "Text file busy"},
    {27, "EFBIG", "File too large"},
    {28, "ENOSPC", "No space left on device"},
    {29, "ESPIPE", "Illegal seek"},
    {30, "EROFS", "Read-only file system"},
    {31, "EMLINK", "Too many links"},
    {32, "EPIPE", "Broken pipe"},
    {33, "EDOM", "Math argument out of domain of func"},
    {34, "ERANGE", "Math result not representable"},
    {35, "EDEADLK", "Resource deadlock would occur"},
    {36, "ENAMETOOLONG", "File name too long"},
    {37, "ENOLCK", "No record locks available"},
    {38, "ENOSYS", "Function not implemented"},
    {39, "ENOTEMPTY", "Directory not empty"},
    {40, "ELOOP", "Too many symbolic links encountered"},
    {42, "ENOMSG", "No message of desired type"},
    {43, "EIDRM", "Identifier removed"},
    {44, "ECHRNG", "Channel number out of range"},
    {45, "EL2NSYNC", "Level 2 not synchronized"},
    {46, "EL3HLT", "Level 3 halted"},
    {47, "EL3RST", "Level 3 reset"},
    {48, "ELNRNG", "Link number out of range"},
    {49, "EUNATCH", "Protocol driver not attached"},
    {50, "ENOCSI", "No CSI structure available"},
    {51, "EL2HLT", "Level 2 halted"},
    {52, "EBADE", "Invalid exchange"},
    {53, "EBADR", "Invalid request descriptor"},
    {54, "EXFULL", "Exchange full"},
    {55, "ENOANO", "No anode"},
    {56, "EBADRQC", "Invalid request code"},
    {57, "EBADSLT", "Invalid slot"},
    {59, "EBFONT", "Bad font file format"},
    {60, "ENOSTR", "Device not a stream"},
    {61, "ENODATA", "No data available"},
    {62, "ETIME", "Timer expired"},
    {63, "ENOSR", "Out of streams resources"},
    {64, "ENONET", "Machine is not on the network"},
    {65, "ENOPKG", "Package not installed"},
    {66, "EREMOTE", "Object is remote"},
    {67, "ENOLINK", "Link has been severed"},
    {68, "EADV", "Advertise error"},
    {69, "ESRMNT", "Srmount error"},
    {70, "ECOMM", "Communication error on send"},
    {71, "EPROTO", "Protocol error"},
    {72, "EMULTIHOP", "Multihop attempted"},
    {73, "EDOTDOT", "RFS specific error"},
    {74, "EBADMSG", "Not a data message"},
    {75, "EOVERFLOW", "Value too large for defined data type"},
    {76, "ENOTUNIQ", "Name not unique on network"},
    {77, "EBADFD", "File descriptor in bad state"},
    {78, "EREMCHG", "Remote address changed"},
    {79, "ELIBACC", "Can not access a needed shared library"},
    {80, "ELIBBAD", "Accessing a corrupted shared library"},
    {81, "ELIBSCN", ".lib section in a.out corrupted"},
    {82, "ELIBMAX", "Attempting to link in too many shared libraries"},
    {83, "ELIBEXEC", "Cannot exec a shared library directly"},
    {84, "EILSEQ", "Illegal byte sequence"},
    {85, "ERESTART", "Interrupted system call should be restarted"},
    {86, "ESTRPIPE", "Streams pipe error"},
    {87, "EUSERS", "Too many users"},
    {88, "ENOTSOCK", "Socket operation on non-socket"},
    {89, "EDESTADDRREQ", "Destination address required"},
    {90, "EMSGSIZE", "Message too long"},
    {91, "EPROTOTYPE", "Protocol wrong type for socket"},
    {92, "ENOPROTOOPT", "Protocol not available"},
    {93, "EPROTONOSUPPORT", "Protocol not supported"},
    {94, "ESOCKTNOSUPPORT", "Socket type not supported"},
    {95, "EOPNOTSUPP", "Operation not supported on transport endpoint"},
    {96, "EPFNOSUPPORT", "Protocol family not supported"},
    {97, "EAFNOSUPPORT", "Address family not supported by protocol"},
    {98, "EADDRINUSE", "Address already in use"},
    {99, "EADDRNOTAVAIL", "Cannot assign requested address"},
    {100, "ENETDOWN", "Network is down"},
    {101, "ENETUNREACH", "Network is unreachable"},
    {102, "ENETRESET", "Network dropped connection because of reset"},
    {103, "ECONNABORTED", "Software caused connection abort"},
    {104, "ECONNRESET", "Connection reset by peer"},
    {105, "ENOBUFS", "No buffer space available"},
    {106, "EISCONN", "Transport endpoint is already connected"},
    {107, "ENOTCONN", "Transport endpoint is not connected"},
    {108, "ESHUTDOWN", "Cannot send after transport endpoint shutdown"},
    {109, "ETOOMANYREFS", "Too many references: cannot splice"},
    {110, "ETIMEDOUT", "Connection timed out"},
    {111, "ECONNREFUSED", "Connection refused"},
    {112, "EHOSTDOWN", "Host is down"},
    {113, "EHOSTUNREACH", "No route to host"},
    {114, "EALREADY", "Operation already in progress"},
    {115, "EINPROGRESS", "Operation now in progress"},
    {116, "ESTALE", "Stale file handle"},
    {117, "EUCLEAN", "Structure needs cleaning"},
    {118, "ENOTNAM", "Not a XENIX named type file"},
    {119, "ENAVAIL", "No XENIX semaphores available"},
    {120, "EISNAM", "Is a named type file"},
    {121, "EREMOTEIO", "Remote I/O error"},
    {122, "EDQUOT", "Quota exceeded"},
    {123, "ENOMEDIUM", "No medium found"},
    {124, "EMEDIUMTYPE", "Wrong medium type"},
    {125, "ECANCELED", "Operation canceled"},
    {126, "ENOKEY", "Required key not available"},
    {127, "EKEYEXPIRED", "Key has expired"},
    {128, "EKEYREVOKED", "Key has been revoked"},
    {129, "EKEYREJECTED", "Key was rejected by service"},
    {130, "EOWNERDEAD", "Owner died"},
    {131, "ENOTRECOVERABLE", "State not recoverable"},
    {132, "ERFKILL", "Operation not possible due to RF-kill"},
    {133, "EHWPOISON", "Memory page has hardware error"},
};

// Counts row 0 as well, so the last row has index 131, which fits the index's std::uint8_t.
constexpr std::size_t row_count = sizeof rows / sizeof rows[0];
// Codes 0 to 133 make 134, less the two unused ones gives 132. A row added or dropped stops the
// build here.
static_assert(row_count == 132, "code 0 and the codes 1 to 133 but 41 and 58");

// Row of each code 0 to 133; 0, the UnknownErrno row, for the unused ones.
constexpr std::array<std::uint8_t, 134> row_of_code = [] {
  // The braces set each entry to 0, so a code that no row claims already points at the
  // UnknownErrno row. This relies on that row staying first in the table.
  std::array<std::uint8_t, 134> index{};
  // Up to code 40 the row index equals the code; after each gap it falls one further behind. Code
  // 42 is in row 41, code 59 in row 57 and code 133 in row 131. A code outside 0 to 133 would
  // index past the array, which a constant expression may not do, so the build would fail.
  for (std::size_t r = 0; r < row_count; ++r)
    index[static_cast<std::size_t>(rows[r].code)] = static_cast<std::uint8_t>(r);
  return index;
}();

// Compares each row with the one before it, starting at row 1 because row 0 has none. Equal codes
// fail too, so a duplicate cannot silently take over another row's entry in the index.
constexpr bool rows_ascend() {
  for (std::size_t r = 1; r < row_count; ++r)
    if (rows[r].code <= rows[r - 1].code) return false;
  // With the codes strictly ascending, the last one is also the largest, so this bounds the whole
  // table at 133, the highest code the index has room for.
  return rows[row_count - 1].code == 133;
}
// The order matters to callers of system_error_rows(), which promises it; the index itself would
// come out right for rows in another order, provided the UnknownErrno row stayed first.
static_assert(rows_ascend(), "rows in code order, ending at 133");
// Shows that 41 and 58 have no row. Together with the count of 132 and the distinct codes up to
// 133, this means that each other code from 0 to 133 has exactly one row.
static_assert(row_of_code[41] == 0 && row_of_code[58] == 0 && row_of_code[133] == row_count - 1);

}  // namespace

// The result is the code, not the row's index: 133 gives 133, though its row is 131. An unused
// value such as 41 gives 0, and so do 0, negative numbers and anything above 133.
system_error_code system_error(int e) noexcept {
  // Must come before the lookup, as the cast would turn a negative e into a huge index.
  if (e < 1 || e > 133) return 0;
  return row_of_code[static_cast<std::size_t>(e)] == 0 ? 0 : e;
}

// Accepts any number, not only what system_error returned: 9 gives "EBADF: Bad file number", while
// -1, 41 and 200 each give "UnknownErrno: Unknown errno".
owned_string system_error_text(system_error_code code) noexcept {
  // The range is tested before the index is read, and a code outside it takes row 0 directly. The
  // reference stays valid because the table has static storage.
  const system_error_row& row =
      rows[code >= 0 && code <= 133 ? row_of_code[static_cast<std::size_t>(code)] : 0];
  return owned_string::concat({row.name, ": ", row.description});
}

// The span covers all 132 rows, the UnknownErrno row included, and owns nothing; it points at the
// constant table, which lasts as long as the module is loaded.
std::span<const system_error_row> system_error_rows() noexcept { return rows; }

}  // namespace handover
