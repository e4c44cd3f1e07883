// The page's state, in one place. The views read and change it here; the
// constant tables stay with the view they belong to.

export const state = {
  // Live Logs: the received-logs counter, seeded from the page, and the
  // lower-cased hostnames already offered in the host filter.
  totalLogs: 0,
  knownHosts: new Set(),
  // Live rows added so far (each row keeps its number), the time-window
  // loads started, and the timer of the next one.
  liveRows: 0,
  windowLoads: 0,
  windowTimer: null,

  // The one live-feed connection (feed.js).
  socket: null,

  // Rules & Contacts: the contacts as last loaded, which name each rule's
  // contact; the chat ID of the contact being edited, or null; and the
  // pattern and contact ID the rule being edited was loaded with, or null.
  allContacts: [],
  editingContactId: null,
  editingRule: null,

  // History: the search shown (its number, query, and the cursor of the
  // next page), its counts per time bucket and the chart drawn from them.
  history: { run: 0 },

  // The timer that hides the error notice (api.js).
  noticeTimer: null,
};
