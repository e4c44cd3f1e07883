// Start-up: wires the frame and every view, then loads the lists and opens
// the live feed. Module scripts run once the markup is in place.
import { initErrorNotice } from './api.js';
import { connect } from './feed.js';
import { initFrame, whenShown } from './frame.js';
import { initHistory, openHistory } from './history.js';
import { applyFilters, initLogs } from './logs.js';
import { initRules, loadContacts, loadRules } from './rules.js';
import { initSettings, loadAliases } from './settings.js';

initErrorNotice();
initFrame();
initLogs();
initHistory();
whenShown('tab-history', openHistory);
initRules();
initSettings();
// The rules name their contacts, so they load once the contacts are in.
loadContacts().then(loadRules);
loadAliases();
connect();
applyFilters();
