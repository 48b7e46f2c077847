// The console's texts. English is built in; the shop's language file, when the server offers it as
// JSON (its [DEFAULT] section and a [CONSOLE] section named by the keys below), replaces them by key.
const english = {
  signIn: 'Sign in', user: 'User', secret: 'Password or API token', signOut: 'Sign out',
  wrongSignIn: 'User or password is wrong', setPassword: 'Set the operator password',
  setPasswordHint: 'This installation has no operator password yet. Choose one for signing in from now on.',
  newPassword: 'New password', repeatPassword: 'Repeat it', passwordsDiffer: 'The two passwords differ',
  save: 'Save', skip: 'Later', terminals: 'Terminals', feed: 'Live feed', send: 'Send', reports: 'Reports',
  jobs: 'Jobs', action: 'Action', live: 'live', reconnecting: 'reconnecting…', offline: 'offline', connected: 'connected',
  connectedSince: 'Connected since', offlineSince: 'offline since', lastScan: 'Last scan', scansToday: 'Scans today',
  noScanYet: 'no scan yet', notFound: 'not found', found: 'found', filter: 'Filter', sortBy: 'Sort by',
  name: 'Name', model: 'Model', state: 'State', all: 'All', actions: 'Actions', close: 'Close',
  message: 'Message', picture: 'Picture', composition: 'Composition', adverts: 'Adverts', preImages: 'Pre-images',
  playlists: 'Playlists', fonts: 'Fonts', network: 'Network', options: 'Options', restart: 'Restart', update: 'Update',
  check: 'Check', line1: 'Line 1', line2: 'Line 2', seconds: 'Seconds', file: 'File', start: 'Start',
  terminal: 'Terminal', barcode: 'Barcode', product: 'Product', price: 'Price', latency: 'Latency', time: 'Time',
  event: 'Event', everyTerminal: 'every terminal', target: 'Send to', oneTerminal: 'one terminal',
  chosenTerminals: 'chosen terminals', allTerminals: 'all terminals', upload: 'Upload into Images',
  uploaded: 'Uploaded', cancel: 'Cancel', progress: 'Progress', result: 'Result', failures: 'Failures',
  noJobs: 'No job yet', mostSearched: 'Most searched', scansPerHour: 'Scans per hour', general: 'General report',
  from: 'From', to: 'To', show: 'Show', next: 'Next', previous: 'Previous', export: 'Export', download: 'Download',
  noRows: 'No rows', rowsJson: 'Rows (JSON)', stored: 'Send the stored list', read: 'Read from the terminal',
  apply: 'Apply', sent: 'Started', memo: 'Event log', sourceDown: 'data source down', sourceUp: 'data source back',
  scans: 'Scans', count: 'Count', hour: 'Hour', pauseFeed: 'Pause', resumeFeed: 'Resume', noTerminals: 'No terminal yet',
  sessionEnded: 'The session has ended: sign in again', storage: 'Storage', files: 'Files (one a line)',
  json: 'JSON', seconds0: 'Seconds (empty: the setting)',
};

// Keys of the language file's [DEFAULT] section that the window already uses for the same words.
const languageFileKeys = {
  pdrUser: 'user', pdrPassword: 'secret', pdrSend: 'send', pdrCancel: 'cancel', pdrSave: 'save', pdrClose: 'close',
};

let texts = { ...english };

export async function loadTexts() {
  try {
    const response = await fetch('/console/texts.json', { credentials: 'same-origin' });
    if (!response.ok) return;
    const shop = await response.json();
    for (const [name, value] of Object.entries(shop)) {
      const key = languageFileKeys[name] || name;
      if (key in english && typeof value === 'string' && value) texts[key] = value;
    }
  } catch {
    // English stays.
  }
}

export function t(key) {
  return texts[key] ?? key;
}
