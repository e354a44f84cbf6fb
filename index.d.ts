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

/** The Error of {@link descriptorOf} for a handle that has no descriptor. */
export interface HandoverNoDescriptorError extends Error {
  readonly code: 'ERR_HANDOVER_NO_DESCRIPTOR';
}

/** The options of {@link execvp}. */
export interface ExecvpOptions {
  /**
   * The whole environment of the new program, instead of `process.env` of
   * the calling thread: every enumerable key, inherited ones too, whose value
   * is not undefined, turned into a string, as `child_process.spawn` takes
   * it. Its `PATH` is the one searched; without one, the C library's default
   * path. `undefined` and `null` stand for `process.env`.
   */
  readonly env?: { readonly [name: string]: unknown } | null;
}

/**
 * Replaces the running process with `file`, found through the PATH of the
 * new program's environment as a shell would, with `args` as its argv
 * (`args[0]` becomes argv[0]) and `process.env` of the calling thread, as it
 * stands, as its environment (or `options.env`). The pid stays the same.
 * Returns only by throwing: a {@link HandoverError}, e.g. "execvp failed with
 * code ENOENT: No such file or directory", or, for bad options, a
 * `TypeError` with `code` `'ERR_INVALID_ARG_TYPE'` or `'ERR_INVALID_ARG_VALUE'`.
 */
export declare function execvp(file: string, args: readonly string[], options?: ExecvpOptions): never;

/**
 * Clears FD_CLOEXEC on `fd`, so that the descriptor stays open in the program
 * that {@link execvp} starts. Throws a {@link HandoverError} on failure, e.g.
 * "fcntl failed with code EBADF: Bad file number" (a {@link HandoverSystemError}).
 */
export declare function doNotCloseOnExit(fd: number): void;

/**
 * The descriptor number behind `value`: a whole number from 0 to 2^31 - 1
 * (returned as it is), a `FileHandle`, an opened `fs.ReadStream` or
 * `fs.WriteStream`, a `net.Socket`, a listening `net.Server` (an
 * `http.Server` too), a bound `dgram.Socket`, or `process.stdin`,
 * `process.stdout` or `process.stderr`.
 *
 * Throws a `TypeError` (`code: 'ERR_INVALID_ARG_TYPE'`) for any other value, a
 * `RangeError` (`code: 'ERR_OUT_OF_RANGE'`) for a number that is negative, not
 * whole or too large, and a {@link HandoverNoDescriptorError} that says why
 * for a handle that has no descriptor (not listening, closed, not open yet,
 * or not exposed by the runtime).
 */
export declare function descriptorOf(value: number | object): number;

/**
 * Resolves, with undefined, once everything written so far to
 * `process.stdout` and `process.stderr` has been handed to the kernel; at once
 * when nothing is queued. Rejects with the stream's error if a write fails,
 * and, in a worker thread whose standard streams go through the main thread
 * (Node, Bun), with an Error of `code: 'ERR_HANDOVER_WORKER_STDIO'`.
 */
export declare function flushStdio(): Promise<void>;
