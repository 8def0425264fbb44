// Drives a running talvo-server with the official JavaScript client: sign-up, sign-in, token
// refresh, select, insert, upsert, delete, and a realtime subscription that sees an insert, an
// update and a delete. Exits non-zero on the first check that fails.
// Usage: TALVO_SERVER_URL=... TALVO_PUBLISHABLE_KEY=... [TALVO_REALTIME_VSN=1.0.0] node supabase-js.mjs
import { createClient } from '@supabase/supabase-js';
import { randomUUID } from 'node:crypto';
import WebSocket from 'ws';

const url = process.env.TALVO_SERVER_URL;
const key = process.env.TALVO_PUBLISHABLE_KEY;
let passed = 0;

function check(condition, what, detail) {
  if (!condition) {
    console.error(`FAILED: ${what}`, detail ?? '');
    console.log(`${passed} passed, 1 failed`);
    process.exit(1);
  }
  passed += 1;
  console.log(`ok: ${what}`);
}

function withTimeout(promise, what, ms = 10000) {
  return Promise.race([
    promise,
    new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out: ${what}`)), ms)),
  ]);
}

// The change feed's wire format: the client's default unless TALVO_REALTIME_VSN names one.
const vsn = process.env.TALVO_REALTIME_VSN;
const supabase = createClient(url, key, {
  auth: { persistSession: false, autoRefreshToken: false },
  // Node.js 20 has no WebSocket of its own.
  realtime: { transport: WebSocket, ...(vsn ? { vsn } : {}) },
});

const email = `conformance-${randomUUID()}@example.com`;
const password = 'correct horse 42';

const signUp = await supabase.auth.signUp({ email, password });
check(!signUp.error && signUp.data.session, 'sign-up returns a session', signUp.error);
const userId = signUp.data.user.id;

await supabase.auth.signOut({ scope: 'local' });
const signIn = await supabase.auth.signInWithPassword({ email, password });
check(!signIn.error && signIn.data.session?.user.id === userId, 'password sign-in', signIn.error);

const before = signIn.data.session.refresh_token;
const refreshed = await supabase.auth.refreshSession();
check(!refreshed.error && refreshed.data.session.refresh_token !== before,
  'refresh rotates the refresh token', refreshed.error);
await supabase.realtime.setAuth(refreshed.data.session.access_token);

const events = [];
let notify = () => {};
const channel = supabase
  .channel(`commands:user-${userId.toUpperCase()}`)
  .on('postgres_changes',
    { event: '*', schema: 'public', table: 'commands', filter: `user_id=eq.${userId.toUpperCase()}` },
    (change) => { events.push(change); notify(); })
  .on('postgres_changes',
    { event: '*', schema: 'public', table: 'vocabulary', filter: `user_id=eq.${userId.toUpperCase()}` },
    (change) => { events.push(change); notify(); });
const status = await withTimeout(new Promise((resolve) => {
  channel.subscribe((state, error) => {
    if (state === 'SUBSCRIBED' || state === 'CHANNEL_ERROR' || state === 'TIMED_OUT') {
      resolve({ state, error });
    }
  });
}), 'subscribe');
check(status.state === 'SUBSCRIBED', 'realtime subscription', status.error);

async function nextEvent(type, table = 'commands') {
  const matches = (e) => e.eventType === type && e.table === table;
  await withTimeout(new Promise((resolve) => {
    notify = () => { if (events.some(matches)) resolve(); };
    notify();
  }), `${type} event on ${table}`);
  return events.find(matches);
}

const id = randomUUID().toUpperCase();
const row = { id, user_id: userId.toUpperCase(), name: 'Email', prompt: 'Rewrite as an email', letter: 'e', sort_order: 0 };
const inserted = await supabase.from('commands').insert([row]);
check(!inserted.error && inserted.status === 201, 'insert', inserted.error);
const insertEvent = await nextEvent('INSERT');
check(insertEvent.new.name === 'Email', 'realtime insert carries the row', insertEvent);

const upserted = await supabase.from('commands')
  .upsert({ ...row, name: 'Email (edited)' }, { onConflict: 'id' });
check(!upserted.error, 'upsert', upserted.error);
const updateEvent = await nextEvent('UPDATE');
check(updateEvent.new.name === 'Email (edited)', 'realtime update carries the new row', updateEvent);

const selected = await supabase.from('commands')
  .select('id, user_id, name, prompt, letter, sort_order')
  .eq('user_id', userId.toUpperCase())
  .order('sort_order', { ascending: true, nullsFirst: false });
check(!selected.error && selected.data.length === 1 && selected.data[0].name === 'Email (edited)',
  'select', selected.error ?? selected.data);

const deleted = await supabase.from('commands').delete().eq('id', id);
check(!deleted.error && deleted.status === 204, 'delete', deleted.error);
const deleteEvent = await nextEvent('DELETE');
check(deleteEvent.old.id.toLowerCase() === id.toLowerCase(), 'realtime delete names the row', deleteEvent);

// The vocabulary: the same protocol, its own table and columns.
const wordId = randomUUID();
const word = { id: wordId, user_id: userId.toUpperCase(), kind: 'replacement', phrase: 'marry him', replacement: 'Maria' };
const wordInserted = await supabase.from('vocabulary').insert([word]);
check(!wordInserted.error && wordInserted.status === 201, 'vocabulary insert', wordInserted.error);
const wordEvent = await nextEvent('INSERT', 'vocabulary');
check(wordEvent.new.phrase === 'marry him' && wordEvent.new.created_at,
  'realtime carries the vocabulary row with its time', wordEvent);
const wordUpserted = await supabase.from('vocabulary')
  .upsert({ ...word, replacement: 'María' }, { onConflict: 'id' });
check(!wordUpserted.error, 'vocabulary upsert', wordUpserted.error);
const wordUpdate = await nextEvent('UPDATE', 'vocabulary');
check(wordUpdate.new.replacement === 'María', 'realtime vocabulary update', wordUpdate);
const words = await supabase.from('vocabulary')
  .select('id, kind, phrase, replacement, updated_at')
  .eq('user_id', userId.toUpperCase())
  .order('updated_at', { ascending: false });
check(!words.error && words.data.length === 1 && words.data[0].replacement === 'María',
  'vocabulary select', words.error ?? words.data);
const wrongKind = await supabase.from('vocabulary').insert([{ ...word, id: randomUUID(), kind: 'other' }]);
check(wrongKind.error && wrongKind.error.code === '23514', 'a vocabulary kind outside the two is refused', wrongKind);
const wordDeleted = await supabase.from('vocabulary').delete().eq('id', wordId);
check(!wordDeleted.error && wordDeleted.status === 204, 'vocabulary delete', wordDeleted.error);
const wordGone = await nextEvent('DELETE', 'vocabulary');
check(wordGone.old.id === wordId, 'realtime vocabulary delete names the row', wordGone);

await supabase.removeChannel(channel);
const out = await supabase.auth.signOut({ scope: 'local' });
check(!out.error, 'sign-out', out.error);
console.log(`${passed} passed, 0 failed`);
process.exit(0);
