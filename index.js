'use strict';
module.exports = require('./build/Release/handover.node');
