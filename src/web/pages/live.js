// The audience board, the standings and the overlay: the whole state comes first, then one event
// at a time. When the stream breaks, the browser reconnects by itself with the last event id it
// saw and the server sends what was missed (or the whole state again). The standings come as a
// notice ({version, groups}, null without an event): a page then asks for the class it shows.
'use strict';
(() => {
  const runs = new Map();  // by number
  let board = [];          // the best ten's rows, as the Scoreboard page shows them
  let display = null;      // the result display's texts
  let state = '';
  let nextUp = null;       // who is next and on deck: {next, onDeck}, "" for nobody
  let standings = null;    // the notice: {version, groups}; null while no event is open
  let shown = null;        // the class shown: {group, tables} as /api/standings gave them
  let clipPath = null;     // "/clips/<session>/" once a run has a clip: the run's number follows
  const clipCells = new Map();  // by number: a run's clip cell, kept so its still loads once
  const params = new URLSearchParams(window.location.search);
  let group = params.has('class') ? params.get('class') : null;  // the class asked for
  let tableKey = params.get('table') || 'overall';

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

  // A run's replay: the frame at its exit edge, small, and its clip to download (browsers do
  // not play the clip's format). The file's name is set as text, never as markup.
  function clipCell(run) {
    const kept = clipCells.get(run.number);
    if (kept && kept.dataset.clip === run.clip) return kept;
    const td = document.createElement('td');
    td.className = 'clip';
    td.dataset.clip = run.clip;
    const url = clipPath + run.number;
    const still = document.createElement('img');
    still.className = 'still';
    still.alt = '';
    still.addEventListener('error', () => {
      still.hidden = true;
    });
    still.src = url + '/exit.jpg';
    const link = document.createElement('a');
    link.href = url;
    link.download = run.clip;
    link.title = run.clip;
    link.textContent = 'clip';
    td.append(still, link);
    clipCells.set(run.number, td);
    return td;
  }

  function renderRuns() {
    const table = byId('runs');
    if (!table) return;
    const body = table.tBodies[0];
    body.replaceChildren();
    // The column is there only once a run has a clip.
    const clips = clipPath !== null && [...runs.values()].some((run) => run.clip);
    const head = byId('clip-head');
    if (head) head.hidden = !clips;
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
      if (clips) tr.appendChild(run.clip ? clipCell(run) : document.createElement('td'));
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

  // ---- Standings ----
  const className = (g) => (g === '' ? 'All' : g);
  const keyOf = (t) => (t.kind === 'overall' ? 'overall' : t.kind + ':' + t.discipline + ':' + t.round);
  const kindOrder = { overall: 0, discipline: 1, round: 2 };
  const wantsStandings = () => Boolean(byId('standing') || byId('standings-top'));

  // The class shown: the one asked for while it is there, else the first.
  function currentGroup() {
    if (!standings || standings.groups.length === 0) return null;
    return group !== null && standings.groups.includes(group) ? group : standings.groups[0];
  }

  let fetching = false;
  let fetchAgain = false;
  function fetchStandings() {
    if (!wantsStandings()) {
      renderStandings();  // the board's link only
      return;
    }
    const g = currentGroup();
    if (g === null) {
      shown = null;
      renderStandings();
      return;
    }
    if (fetching) {
      fetchAgain = true;  // asked for again once the answer in flight is in
      return;
    }
    fetching = true;
    fetchAgain = false;
    fetch('/api/standings?class=' + encodeURIComponent(g), { cache: 'no-store' })
      .then((r) => (r.ok ? r.json() : Promise.reject(new Error(String(r.status)))))
      .then((data) => {
        const tables = (data.tables || []).filter((t) => t.group === g);
        tables.sort((a, b) => kindOrder[a.kind] - kindOrder[b.kind]);
        shown = { group: g, tables };
      })
      .catch(() => {
        window.setTimeout(fetchStandings, 1000);
      })
      .finally(() => {
        fetching = false;
        if (fetchAgain) fetchStandings();
        renderStandings();
      });
  }

  function fillSelect(select, options, value) {
    select.replaceChildren();
    options.forEach(([key, text]) => {
      const option = document.createElement('option');
      option.value = key;
      option.textContent = text;
      select.appendChild(option);
    });
    select.value = value;
  }

  function renderStandingTable(t) {
    const table = byId('standing');
    put('standing-title', t ? t.title : '');
    put('standing-profile', t ? t.profile : '');
    const head = table.tHead.rows[0];
    head.replaceChildren();
    const body = table.tBodies[0];
    body.replaceChildren();
    if (!t) return;
    ['Place', 'Competitor', ...t.columns, t.totalColumn].forEach((text) => {
      const th = document.createElement('th');
      th.textContent = text;
      head.appendChild(th);
    });
    t.rows.forEach((row) => {
      const tr = document.createElement('tr');
      tr.dataset.competitor = row.competitor;
      cell(tr, row.place > 0 ? String(row.place) : '', 'place');
      cell(tr, row.label, 'name');
      row.cells.forEach((text) => cell(tr, text, 'cell'));
      cell(tr, row.total, 'total');
      body.appendChild(tr);
    });
  }

  // The overlay's turn: the top of the class's overall standings.
  function renderTop() {
    const table = byId('standings-top');
    const overall = shown && shown.tables.find((t) => t.kind === 'overall');
    put('standings-title', overall ? overall.title : '');
    const body = table.tBodies[0];
    body.replaceChildren();
    if (!overall) return;
    overall.rows.slice(0, Number(table.dataset.rows || 3)).forEach((row) => {
      if (row.place <= 0) return;
      const tr = document.createElement('tr');
      tr.dataset.competitor = row.competitor;
      cell(tr, String(row.place), 'place');
      cell(tr, row.label, 'name');
      cell(tr, row.total, 'total');
      body.appendChild(tr);
    });
  }

  function renderStandings() {
    const link = byId('standings-link');
    if (link) link.hidden = !standings;
    if (byId('standings-top')) {
      renderTop();
      turn();
    }
    if (!byId('standing')) return;
    const open = Boolean(standings);
    byId('standings-none').hidden = open;
    byId('standing-view').hidden = !open || !shown;
    const classes = open ? standings.groups : [];
    fillSelect(byId('class'), classes.map((g) => [g, className(g)]), currentGroup());
    const tables = shown ? shown.tables : [];
    if (!tables.some((t) => keyOf(t) === tableKey) && tables.length > 0) tableKey = keyOf(tables[0]);
    fillSelect(byId('table'), tables.map((t) => [keyOf(t), t.title]), tableKey);
    renderStandingTable(tables.find((t) => keyOf(t) === tableKey) || null);
  }

  // The overlay shows the last result and the standings in turn; a new result at once.
  const turnMs = Math.min(60, Math.max(1, Number(params.get('turn')) || 8)) * 1000;
  let showingStandings = false;
  let turnTimer = null;
  function turn() {
    const view = byId('standings-view');
    if (!view) return;
    const rows = byId('standings-top').tBodies[0].rows.length;
    const standingsNow = showingStandings && rows > 0;
    view.hidden = !standingsNow;
    byId('last').hidden = standingsNow;
    byId('best').hidden = standingsNow;
  }
  function restartTurns() {
    if (!byId('standings-view')) return;
    if (turnTimer) window.clearInterval(turnTimer);
    showingStandings = false;
    turn();
    turnTimer = window.setInterval(() => {
      showingStandings = !showingStandings;
      turn();
    }, turnMs);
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
        standings = event.standings || null;
        fetchStandings();
        runs.clear();
        event.runs.forEach((run) => runs.set(run.number, run));
        board = event.board;
        display = event.display;
        state = event.state;
        nextUp = event.nextUp || null;
        clipPath = event.clipPath || null;
        break;
      case 'result':
        runs.set(event.run.number, event.run);
        board = event.board;
        display = event.display;
        restartTurns();
        break;
      case 'correction':
        runs.set(event.run.number, event.run);
        if (event.board) board = event.board;
        if (event.display) display = event.display;
        break;
      case 'clip':
        clipPath = event.clipPath;
        runs.set(event.run.number, event.run);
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
      case 'standings':
        standings = event.standings;
        fetchStandings();
        return;
      default:
        return;
    }
    render();
  }

  const classPicker = byId('class');
  if (classPicker) {
    classPicker.addEventListener('change', () => {
      group = classPicker.value;
      fetchStandings();
    });
    byId('table').addEventListener('change', () => {
      tableKey = byId('table').value;
      renderStandings();
    });
  }
  restartTurns();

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
