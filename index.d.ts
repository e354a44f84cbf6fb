/**
 * The `code` of an Error that handover throws: the name of the Node-API
 * status of the step that failed. `GenericFailure` marks a failed system call
 * (its message names the errno, and the Error is a {@link HandoverSystemError})
 * and a string that holds a NUL character.
 */
export type HandoverErrorCode =
  | 'Ok'
  | 'InvalidArg'
  | 'ObjectExpected'
  | 'StringExpected'
  | 'NameExpected'
  | 'FunctionExpected'
  | 'NumberExpected'
  | 'BooleanExpected'
  | 'ArrayExpected'
  | 'GenericFailure'
  | 'PendingException'
  | 'Cancelled'
  | 'EscapeCalledTwice'
  | 'HandleScopeMismatch'
  | 'CallbackScopeMismatch'
  | 'QueueFull'
  | 'Closing'
  | 'BigintExpected'
  | 'DateExpected'
  | 'ArrayBufferExpected'
  | 'DetachableArraybufferExpected'
  | 'WouldDeadlock'
  | 'NoExternalBuffersAllowed'
  | 'Unknown';

/**
 * An Error thrown by handover itself. (An exception thrown by a value's own
 * code while handover describes it, such as a `toJSON` method, propagates
 * unchanged and is not one of these.)
 */
export interface HandoverError extends Error {
  readonly code: HandoverErrorCode;
}

/**
 * The Error of a failed system call, execvp(3) or fcntl(2), with the members
 * that Node's own system errors have. `message` and `code` are those of every
 * {@link HandoverError}: "execvp failed with code ENOENT: No such file or
 * directory" and `'GenericFailure'`. Other failures (a NUL in a string, a
 * conversion, Node-API) have no `errno`.
 */
export interface HandoverSystemError extends HandoverError {
  readonly code: 'GenericFailure';
  /** The errno, negated as in Node's errors: `util.getSystemErrorName(errno)` gives `'ENOENT'`. */
  readonly errno: number;
  readonly syscall: 'execvp' | 'fcntl';
  /** The `file` given to {@link execvp}; absent for fcntl. */
  readonly path?: string;
}

/**
 * The Error of {@link descriptorOf} for a handle that has no descriptor, or
 * whose runtime reports one that is no descriptor, is not open or is of
 * another kind; the message names the handle and says why.
 */
export interface HandoverNoDescriptorError extends Error {
  readonly code: 'ERR_HANDOVER_NO_DESCRIPTOR';
}

/**
 * Why the native module does not run here: the Error that {@link execvp} and
 * {@link doNotCloseOnExit} throw at each call, and {@link unsupportedReason}.
 * Loading the package never throws it.
 */
export interface HandoverLoadError extends Error {
  /**
   * `'ERR_HANDOVER_UNSUPPORTED_PLATFORM'`: no binary exists for this platform
   * (macOS, Windows, the BSDs, another machine). `'ERR_HANDOVER_NOT_BUILT'`:
   * this install lacks the binary of its platform. `'ERR_HANDOVER_LOAD_FAILED'`:
   * the binary is there but does not load; the runtime's Error is `cause`.
   */
  readonly code: 'ERR_HANDOVER_UNSUPPORTED_PLATFORM' | 'ERR_HANDOVER_NOT_BUILT' | 'ERR_HANDOVER_LOAD_FAILED';
  /** The platform as the loader names it: `'darwin-arm64'`, `'linux-x64-musl'`, … */
  readonly platform: string;
}

/** The options of {@link execvp} and {@link handOver}. */
export interface ExecvpOptions {
  /**
   * The whole environment of the new program, instead of `process.env` of
   * the calling thread: every enumerable key, inherited ones too, whose value
   * is not undefined, turned into a string, as `child_process.spawn` takes
   * it. Its `PATH` is the one searched; without one, the C library's default
   * path. `undefined` and `null` stand for `process.env`. As spawn does,
   * `process.env.NODE_V8_COVERAGE` is added unless `env` has its own.
   */
  readonly env?: { readonly [name: string]: unknown } | null;
}

/**
 * An Error of handover's own with which {@link flushStdio} rejects: in a
 * worker thread whose standard streams go through the main thread (Node,
 * Bun); for a stream that stays destroyed and holds no error of its own; for
 * a stream left writing for ever by a write that threw out of `write()`
 * (Deno's stdio streams throw ENOSPC or EIO there); under a Bun whose queue
 * of stdout or stderr cannot be found. A failed write rejects it with the
 * stream's own error instead (`code: 'EPIPE'`).
 */
export interface HandoverStdioError extends Error {
  readonly code: 'ERR_HANDOVER_WORKER_STDIO' | 'ERR_HANDOVER_STDIO_DESTROYED' | 'ERR_HANDOVER_STDIO_STUCK' |
    'ERR_HANDOVER_BUN_STDIO';
}

/**
 * The `TypeError` with which {@link handOver} rejects bad arguments, on either
 * path, as `child_process.spawn` throws them: a `file` or `args[i]` that is
 * no string, `args` no array, `options` or `options.env` no object
 * (`ERR_INVALID_ARG_TYPE`); a NUL character in `file`, in an argument, or in
 * a name or value of `options.env` (`ERR_INVALID_ARG_VALUE`).
 */
export interface HandoverArgumentError extends TypeError {
  readonly code: 'ERR_INVALID_ARG_TYPE' | 'ERR_INVALID_ARG_VALUE';
}

/**
 * The Error of `child_process.spawn` with which {@link handOver} rejects
 * where the program runs as a child and cannot start: `code` the name of
 * the errno that fork, exec or posix_spawn gave, `errno` it negated, `syscall`
 * `'spawn <file>'`, and `file` as `path`.
 */
export interface HandoverSpawnError extends Error {
  readonly code: 'ENOENT' | 'EACCES' | 'EPERM' | 'ENOEXEC' | 'E2BIG' | 'ENOMEM' | 'EAGAIN' | 'EMFILE' | 'ENFILE' |
    'ENAMETOOLONG' | 'ELOOP' | 'ENOTDIR' | 'ETXTBSY' | 'EISDIR' | 'EINVAL' | 'EIO' | 'EFAULT' | 'ELIBBAD';
  readonly errno: number;
  readonly syscall: `spawn ${string}`;
  readonly path: string;
  readonly spawnargs?: readonly string[];
}

/**
 * The Error of {@link handOver} in a worker thread where the program would
 * run as a child: a child cannot stand in for the process from there.
 */
export interface HandoverWorkerChildError extends Error {
  readonly code: 'ERR_HANDOVER_WORKER_CHILD';
}

/**
 * Each Error with which {@link handOver} can reject. Where the native module
 * runs: a {@link HandoverArgumentError}; what {@link execvp} throws (a
 * {@link HandoverSystemError} of `syscall` `'execvp'`, or a
 * {@link HandoverError} for a value it cannot take); a
 * {@link HandoverStdioError} of `'ERR_HANDOVER_WORKER_STDIO'` or
 * `'ERR_HANDOVER_BUN_STDIO'`, output that it cannot wait for. Elsewhere: a
 * {@link HandoverArgumentError}, a {@link HandoverSpawnError}, or a
 * {@link HandoverWorkerChildError}. A write that fails while it flushes
 * rejects it on neither path.
 */
export type HandOverRejection =
  | HandoverArgumentError
  | HandoverSystemError
  | HandoverError
  | HandoverStdioError
  | HandoverSpawnError
  | HandoverWorkerChildError;

/**
 * Replaces the running process with `file`, found through the PATH of the
 * new program's environment as a shell would, with `args` as its argv
 * (`args[0]` becomes argv[0]) and `process.env` of the calling thread, as it
 * stands, as its environment (or `options.env`). The pid stays the same.
 * Returns only by throwing: a {@link HandoverError}, e.g. "execvp failed with
 * code ENOENT: No such file or directory", or, for bad options, a
 * `TypeError` with `code` `'ERR_INVALID_ARG_TYPE'` or `'ERR_INVALID_ARG_VALUE'`;
 * where the native module does not run, a {@link HandoverLoadError}.
 */
export declare function execvp(file: string, args: readonly string[], options?: ExecvpOptions): never;

/**
 * Clears FD_CLOEXEC on `fd`, so that the descriptor stays open in the program
 * that {@link execvp} starts. Throws a {@link HandoverError} on failure, e.g.
 * "fcntl failed with code EBADF: Bad file number" (a {@link HandoverSystemError}),
 * and, where the native module does not run, a {@link HandoverLoadError}. `fd`
 * must be a whole number in the signed 32-bit range: NaN, the infinities,
 * fractions and larger numbers throw `InvalidArg` and change nothing.
 */
export declare function doNotCloseOnExit(fd: number): void;

/**
 * The descriptor number behind `value`: a whole number from 0 to 2^31 - 1
 * (returned as it is), a `FileHandle`, an opened `fs.ReadStream` or
 * `fs.WriteStream`, a `net.Socket`, a listening `net.Server`, a bound
 * `dgram.Socket`, or `process.stdin`, `process.stdout` or `process.stderr`.
 * Each is recognised by its class, not by its shape. An `http.Server` or
 * `https.Server` is a `net.Server` under Node and Deno (Deno exposes no TCP
 * descriptor); under Bun it is not, and has none.
 *
 * Throws a `TypeError` (`code: 'ERR_INVALID_ARG_TYPE'`) for any other value,
 * an object that only looks like a handle included, a `RangeError` (`code:
 * 'ERR_OUT_OF_RANGE'`) for a number that is negative, not whole or too large,
 * and a {@link HandoverNoDescriptorError} that says why for a handle that has
 * no descriptor (not listening, closed, not open yet, TLS over a JavaScript
 * stream, a cluster worker's server, not exposed by the runtime) or whose
 * runtime reports a number that fstat(2) finds closed or of another kind.
 */
export declare function descriptorOf(value: number | object): number;

/**
 * Resolves, with undefined, once everything written so far to
 * `process.stdout` and `process.stderr` has been handed to the kernel; at once
 * when nothing is queued. A corked stream is uncorked and written out, an
 * ended one waited for until it has finished. It waits as long as the reader
 * takes, for ever for one that never reads; race it against a timer to bound
 * that.
 *
 * Never resolves while output may be queued. Rejects with the stream's error
 * if a write fails, before the call or during it (`code: 'EPIPE'` when the
 * reader has gone; the error does not reach the process as an unhandled
 * `'error'` event), and with a {@link HandoverStdioError} in a worker thread
 * whose standard streams go through the main thread (Node, Bun), for a
 * destroyed stream, and under a Bun whose own queue cannot be found.
 */
export declare function flushStdio(): Promise<void>;

/**
 * Hands the process over to `file` on every platform; the Promise never
 * resolves. Its arguments are checked first, the same way on either path,
 * with Node's codes (a {@link HandoverArgumentError}).
 *
 * Where the native module runs ({@link supported}): waits for
 * {@link flushStdio}, then calls {@link execvp} with the same arguments. The
 * process is replaced, with the same pid; a failure rejects with the Error
 * that execvp throws. A write that fails while it waits (`EPIPE`: the reader
 * has gone) does not stop it: that output had no reader either way.
 *
 * Elsewhere: runs `file`, found through PATH, as a child with node's stdin,
 * stdout and stderr (none that node opened), `args[0]` as its argv[0] and
 * `options.env` (else `process.env`) as its environment, once stdout and
 * stderr are flushed (a failed write does not stop it either). While it
 * runs, node stands in for it: it reads no more of stdin, the program's own
 * listeners for the signals passed on are removed, and node passes on to it
 * SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGWINCH (those the
 * platform has), save those that a terminal sent to both; a child that stops
 * stops node, and continues with it. When it ends, node ends with its exit
 * status, or by its signal. The program's timers and other handles go on
 * running meanwhile. Rejects with a {@link HandoverSpawnError} when it cannot
 * start, and in a worker thread with a {@link HandoverWorkerChildError}.
 * Every Error it rejects with is a {@link HandOverRejection}.
 */
export declare function handOver(file: string, args: readonly string[], options?: ExecvpOptions): Promise<never>;

/** Whether the native module runs here, so that {@link handOver} replaces the process. */
export declare const supported: boolean;

/** Where {@link supported} is false, why: the Error that {@link execvp} would throw; else null. */
export declare const unsupportedReason: HandoverLoadError | null;
