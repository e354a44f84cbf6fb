/**
 * The `code` of an Error that handover throws: the name of the Node-API
 * status of the step that failed. `GenericFailure` marks a failed system call
 * (its message names the errno) and a string that holds a NUL character.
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
 * Replaces the running process with `file`, found through PATH as a shell
 * would, with `args` as its argv (`args[0]` becomes argv[0]). The pid stays
 * the same. Returns only by throwing a {@link HandoverError}, e.g.
 * "execvp failed with code ENOENT: No such file or directory".
 */
export declare function execvp(file: string, args: readonly string[]): never;

/**
 * Clears FD_CLOEXEC on `fd`, so that the descriptor stays open in the program
 * that {@link execvp} starts. Throws a {@link HandoverError} on failure, e.g.
 * "fcntl failed with code EBADF: Bad file number".
 */
export declare function doNotCloseOnExit(fd: number): void;
