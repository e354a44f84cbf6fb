import type * as handover from './index.js';

export type { HandoverError, HandoverErrorCode } from './index.js';

export declare const execvp: typeof handover.execvp;
export declare const doNotCloseOnExit: typeof handover.doNotCloseOnExit;

/** The same object that `require('handover')` gives. */
declare const handoverModule: typeof handover;
export default handoverModule;
