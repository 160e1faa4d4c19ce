// The audience board and the overlay: the whole state comes first, then one event at a time.
// When the stream breaks, the browser reconnects by itself with the last event id it saw and
// the server sends what was missed (or the whole state again).
'use strict';
(() => {
  const runs = new Map();  // by number
  let board = [];          // the best ten's rows, as the Scoreboard page shows them
  let display = null;      // the result display's texts
  let state = '';
  let nextUp = null;       // who is next and on deck: {next, onDeck}, "" for nobody

  const byId = (id) => document.getElementById(id);
  const put = (id, text) => {
    const el = byId(id);
    if (el) el.textContent = text;
  };
  const cell = (row, text, cls) => {
    const td = document.createElement('td');
    td.textContent = text;
    if (cls) td.className = cls;
    row.appendChild(td);
  };
  const clock = (iso) => (iso.length >= 19 ? iso.substring(11, 19) : iso);
  const penalty = (ms) => (ms > 0 ? '+' + ms / 1000 : '');

  function renderLast() {
    const newest = runs.size ? runs.get(Math.max(...runs.keys())) : null;
    put('last-number', newest ? 'No. ' + newest.number : '');
    put('last-name', newest ? newest.name : '');
    put('last-value', display ? display.value : '\u2013');
    put('last-unit', display ? display.unit : '');
    put('last-sub1', display ? display.sub1 : '');
    put('last-sub2', display ? display.sub2 : '');
  }

  function renderBest() {
    const table = byId('best');
    if (!table) return;
    const rows = Number(table.dataset.rows || 10);
    const body = table.tBodies[0];
    body.replaceChildren();
    board.slice(0, rows).forEach((row, i) => {
      const tr = document.createElement('tr');
      tr.dataset.number = row.number;
      cell(tr, String(i + 1), 'rank');
      cell(tr, row.name, 'name');
      if (document.body.classList.contains('overlay')) {
        const key = display && display.key === 'sec' ? 'seconds' : (display && display.key) || 'kmh';
        cell(tr, row[key], 'value');
      } else {
        cell(tr, row.kmh, 'value');
        cell(tr, row.mph, 'value');
        cell(tr, row.seconds, 'value');
      }
      body.appendChild(tr);
    });
  }

  function renderRuns() {
    const table = byId('runs');
    if (!table) return;
    const body = table.tBodies[0];
    body.replaceChildren();
    [...runs.values()].sort((a, b) => b.number - a.number).forEach((run) => {
      const tr = document.createElement('tr');
      tr.dataset.number = run.number;
      if (run.missed || run.timedOut || run.void) tr.className = 'void';
      cell(tr, String(run.number), 'number');
      cell(tr, clock(run.endTime), 'time');
      cell(tr, run.name, 'name');
      cell(tr, run.kmh, 'value');
      cell(tr, run.mph, 'value');
      cell(tr, run.seconds, 'value');
      cell(tr, penalty(run.penaltyMs), 'penalty');
      cell(tr, run.remark, 'remark');
      body.appendChild(tr);
    });
  }

  // "Next: 12 Anna Berg · On deck: 7 Bert Ek"; hidden while nobody is next or on deck.
  function renderNext() {
    const line = byId('next-up');
    if (!line) return;
    const parts = [];
    if (nextUp && nextUp.next) parts.push('Next: ' + nextUp.next);
    if (nextUp && nextUp.onDeck) parts.push('On deck: ' + nextUp.onDeck);
    line.textContent = parts.join(' \u00b7 ');
    line.hidden = parts.length === 0;
  }

  function render() {
    const badge = byId('state');
    if (badge) {
      badge.textContent = state;
      badge.dataset.state = state;
    }
    renderNext();
    renderLast();
    renderBest();
    renderRuns();
  }

  function apply(event) {
    switch (event.type) {
      case 'snapshot':
        runs.clear();
        event.runs.forEach((run) => runs.set(run.number, run));
        board = event.board;
        display = event.display;
        state = event.state;
        nextUp = event.nextUp || null;
        break;
      case 'result':
        runs.set(event.run.number, event.run);
        board = event.board;
        display = event.display;
        break;
      case 'correction':
        runs.set(event.run.number, event.run);
        if (event.board) board = event.board;
        if (event.display) display = event.display;
        break;
      case 'penalty':
      case 'remark':
        runs.set(event.run.number, event.run);
        if (event.display) display = event.display;
        break;
      case 'state':
        state = event.state;
        break;
      case 'next':
        nextUp = event.nextUp;
        break;
      default:
        return;
    }
    render();
  }

  const link = byId('link');
  const source = new EventSource('/api/events');
  source.onmessage = (message) => apply(JSON.parse(message.data));
  source.onopen = () => {
    if (link) link.textContent = 'live';
    document.body.classList.remove('offline');
  };
  source.onerror = () => {
    if (link) link.textContent = 'reconnecting';
    document.body.classList.add('offline');
  };
})();
