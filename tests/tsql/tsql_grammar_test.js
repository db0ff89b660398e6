// Parses every statement the service can send to SQL Server with a T-SQL grammar, and refuses the
// constructs T-SQL lacks (the grammar accepts some of them). Arguments: files of NUL-terminated
// statements in neutral form ('?' markers, written here as the driver sends them: @P1, @P2, ...).
'use strict';
const fs = require('fs');
const { Parser } = require('node-sql-parser');

// Constructs SQL Server accepts that the grammar does not. Each is rewritten to a form the grammar
// knows before parsing, so the rest of the statement is still checked.
const GAPS = [
  { name: 'EXEC @r = procedure', pattern: /\bEXEC\s+@\w+\s*=\s*/gi, rewrite: 'EXEC ',
    reason: 'the grammar has no return-value assignment in EXEC' },
  { name: 'ADD ... DEFAULT x WITH VALUES', pattern: /\s+WITH VALUES\b/gi, rewrite: '',
    reason: 'the grammar has no WITH VALUES after a column default' },
  { name: 'INSERT ... DEFAULT VALUES', pattern: /\bDEFAULT VALUES\b/gi, rewrite: 'VALUES (DEFAULT)',
    reason: 'the grammar has no DEFAULT VALUES' },
  { name: 'IF @r < 0 RAISERROR(...)', pattern: /;\s*IF @\w+ < 0 RAISERROR\('[^']*', \d+, \d+\)$/gi, rewrite: '',
    reason: 'the grammar has no IF without BEGIN/END around a RAISERROR' },
  { name: 'if not exists (...) <statement>', pattern: /^if not exists \((select 1 from [^)]*\([^)]*\)[^)]*|select 1 from [^)]*)\)\s*/gi,
    rewrite: '$1; ', reason: 'the grammar has no IF before a DDL statement; the condition is parsed on its own' },
  { name: 'IF @@TRANCOUNT > 0 <statement>', pattern: /\bIF @@TRANCOUNT > 0 (ROLLBACK|COMMIT) TRANSACTION\b/gi,
    rewrite: '$1 TRANSACTION', reason: 'the grammar has no IF before a transaction statement' },
  { name: 'CREATE INDEX ... WITH (options) ON [filegroup]', pattern: /\)\s*WITH\s*\([^)]*\)\s*ON\s*\[PRIMARY\]\s*$/gi,
    rewrite: ')', reason: 'the grammar has no index options or filegroup' },
];

// Statements the traced suites send themselves on SQLite, never the service.
const TEST_ONLY = [
  { pattern: /^PRAGMA query_only = [01]$/, reason: 'a test makes its SQLite database refuse writes' },
  { pattern: /^EXPLAIN QUERY PLAN /, reason: 'a test reads SQLite\'s plan of a statement it checks' },
];

// What T-SQL lacks, found outside string literals and bracketed names.
const REFUSED = [
  { name: 'LIMIT', pattern: /\bLIMIT\b/i },
  { name: 'RETURNING', pattern: /\bRETURNING\b/i },
  { name: 'TRUE/FALSE', pattern: /\b(TRUE|FALSE)\b/i },
  { name: '|| concatenation', pattern: /\|\|/ },
  { name: 'BOOLEAN', pattern: /\bBOOLEAN\b/i },
  { name: 'ON CONFLICT', pattern: /\bON\s+CONFLICT\b/i },
  { name: 'IF NOT EXISTS on CREATE INDEX/TABLE', pattern: /\bCREATE\s+(UNIQUE\s+)?(INDEX|TABLE)\s+IF\s+NOT\s+EXISTS\b/i },
  { name: 'double-quoted identifier', pattern: /"/ },
  { name: 'PostgreSQL cast ::', pattern: /::/ },
  { name: 'PostgreSQL or SOCI parameter marker', pattern: /(\$\d|:p\d)/ },
  { name: 'ILIKE', pattern: /\bILIKE\b/i },
  { name: 'SQLite pragma', pattern: /\bPRAGMA\b|\bpragma_table_info\b/i },
];

// '?' outside quotes -> @P1, @P2, ... (what the driver sends with sp_executesql).
function asSent(sql) {
  let out = '', n = 0, quote = null;
  for (const c of sql) {
    if (quote) { out += c; if (c === quote) quote = null; continue; }
    if (c === "'" || c === '"' || c === '[') { quote = c === '[' ? ']' : c; out += c; continue; }
    out += c === '?' ? '@P' + ++n : c;
  }
  return out;
}

function withoutLiterals(sql) {
  return sql.replace(/'(?:[^']|'')*'/g, "''").replace(/\[[^\]]*\]/g, '[x]');
}

const parser = new Parser();
function check(sql) {
  const sent = asSent(sql);
  const refused = REFUSED.filter((r) => r.pattern.test(withoutLiterals(sent))).map((r) => r.name);
  if (refused.length) return { error: 'not T-SQL: ' + refused.join(', ') };
  let text = sent;
  const gaps = [];
  for (const g of GAPS) {
    g.pattern.lastIndex = 0;
    if (g.pattern.test(text)) {
      gaps.push(g.name);
      g.pattern.lastIndex = 0;
      text = text.replace(g.pattern, g.rewrite);
    }
  }
  try {
    parser.astify(text, { database: 'TransactSQL' });
  } catch (e) {
    return { error: String(e.message).split('\n')[0].slice(0, 200) + (gaps.length ? ' (after ' + gaps + ')' : '') };
  }
  return { gaps };
}

// The checker itself must refuse what it is meant to refuse.
const MUST_FAIL = [
  'SELECT a FROM T LIMIT 1', 'INSERT INTO T (a) VALUES (?) RETURNING id', 'SELECT a FROM T WHERE b = TRUE',
  "SELECT a || 'x' FROM T", 'CREATE TABLE T (a BOOLEAN)', 'INSERT INTO T (a) VALUES (1) ON CONFLICT DO NOTHING',
  'CREATE INDEX IF NOT EXISTS I ON T (a)', 'SELECT "a" FROM T', 'INSERT INTO T (a VALUES (@P1)',
];
for (const s of MUST_FAIL) {
  if (!check(s).error) { console.error('the checker accepted: ' + s); process.exit(2); }
}

const statements = new Set();
for (const file of process.argv.slice(2))
  for (const s of fs.readFileSync(file, 'utf8').split('\0'))
    if (s.trim() && !TEST_ONLY.some((t) => t.pattern.test(s))) statements.add(s);

let failed = 0;
const gapUse = new Map();
for (const s of statements) {
  const r = check(s);
  if (r.error) {
    ++failed;
    console.log('FAIL ' + r.error + '\n     ' + asSent(s));
    continue;
  }
  for (const g of r.gaps) gapUse.set(g, (gapUse.get(g) || 0) + 1);
}
console.log(`${statements.size - failed} of ${statements.size} statements parse as T-SQL`);
for (const g of GAPS) if (gapUse.has(g.name)) console.log(`  ${gapUse.get(g.name)} through a listed gap: ${g.name} (${g.reason})`);
process.exit(failed || statements.size === 0 ? 1 : 0);
