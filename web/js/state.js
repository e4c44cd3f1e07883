// The page's state, in one place. The views read and change it here; the
// constant tables stay with the view they belong to.

export const state = {
  // Live Logs: the received-logs counter, seeded from the page, and the
  // lower-cased hostnames already offered in the host filter.
  totalLogs: 0,
  knownHosts: new Set(),

  // The live view (logs.js).
  live: {
    entries: [],          // the newest entries, oldest first, at most kKeep
    pending: [],          // arrived since the last frame, oldest first
    frameScheduled: false,
    lastUpdate: 0,        // performance.now() of the last update of the view
    dirty: false,         // entries or filters changed since the table was drawn
    paused: false,
    pauseReason: '',      // "button", "key", "scroll", "select", "row"
    held: [],             // arrived while paused, oldest first, at most kKeep
    heldCount: 0,         // how many arrived while paused (held keeps the newest)
    filters: null,        // as read from the controls (logs.js)
    timeBounds: { start: null, end: null },  // the date fields, as points in time
    arrivals: [],         // [time, count] per second, for the rate
    arrivedThisSecond: 0,
    rate: 0,              // messages per second over the last five seconds
  },

  // The live feed (feed.js): the one connection, and what the server's
  // hello and the entries since tell about missed entries.
  socket: null,
  feed: {
    server: null,         // the process the feed comes from
    lastLog: 0,           // the number of the newest entry accounted for
    skipped: 0,           // entries missed since the notice was last dismissed
    downSince: null,      // when the connection was lost, while it is
  },

  // Rules & Contacts: the contacts as last loaded, which name each rule's
  // contact; the chat ID of the contact being edited, or null; and the
  // pattern and contact ID the rule being edited was loaded with, or null.
  allContacts: [],
  editingContactId: null,
  editingRule: null,

  // History: the search shown (its number, query, and the cursor of the
  // next page), its counts per time bucket and the chart drawn from them.
  history: { run: 0 },

  // The entries around one entry (context.js): the entry and the rows shown.
  context: { entry: null, entries: [], run: 0 },

  // The timer that hides the error notice (api.js).
  noticeTimer: null,
};
