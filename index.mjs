// The ES module face of handover: the very function objects that require()
// gives, as named exports and as the default export.
import handover from './index.js';

export const { execvp, doNotCloseOnExit, descriptorOf, flushStdio, handOver, supported, unsupportedReason } = handover;
export default handover;
