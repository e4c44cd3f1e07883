// Start-up: wires the frame and every view, opens the view the page's
// address names, then loads the lists and opens the live feed. Module
// scripts run once the markup is in place.
import { initAlerts } from './alerts.js';
import { initErrorNotice } from './api.js';
import { initComfort } from './comfort.js';
import { initContext } from './context.js';
import { connect, initFeed } from './feed.js';
import { initFrame, openAddressedView, whenShown } from './frame.js';
import { initHistory, openHistory } from './history.js';
import { initKeys } from './keys.js';
import { initLogs } from './logs.js';
import { initRules, loadContacts, loadRules } from './rules.js';
import { initSettings, loadAliases } from './settings.js';
import { initStats } from './stats.js';

initErrorNotice();
initComfort();
initFrame();
initKeys();
initContext();
initLogs();
initHistory();
whenShown('tab-history', openHistory);
initStats();
initRules();
initAlerts();
initSettings();
initFeed();
openAddressedView();
// The rules name their contacts, so they load once the contacts are in.
loadContacts().then(loadRules);
loadAliases();
connect();
