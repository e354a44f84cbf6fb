import type * as handover from './index.js';

export type {
  ExecvpOptions,
  HandOverRejection,
  HandoverArgumentError,
  HandoverError,
  HandoverErrorCode,
  HandoverLoadError,
  HandoverNoDescriptorError,
  HandoverSpawnError,
  HandoverStdioError,
  HandoverSystemError,
  HandoverWorkerChildError,
} from './index.js';

export declare const execvp: typeof handover.execvp;
export declare const doNotCloseOnExit: typeof handover.doNotCloseOnExit;
export declare const descriptorOf: typeof handover.descriptorOf;
export declare const flushStdio: typeof handover.flushStdio;
export declare const handOver: typeof handover.handOver;
export declare const supported: typeof handover.supported;
export declare const unsupportedReason: typeof handover.unsupportedReason;

/** The same object that `require('handover')` gives. */
declare const handoverModule: typeof handover;
export default handoverModule;
