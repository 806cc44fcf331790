// SQL text handling: the dialect differences between the service's SQL and DuckDB's (back-quoted
// identifiers, ":name" parameter markers), and recognition of the statements the emulator answers
// itself (USE CATALOG/SCHEMA, SET AUTOCOMMIT, COMMIT, ROLLBACK, DESCRIBE QUERY, SLEEP).

// Rewrites `ident` into "ident", the type VOID after AS or :: into VOID_TYPE and, when `named` is
// set, :name into $name, leaving string literals, quoted identifiers and comments alone.
export function translateSql(sql, { named = false } = {}) {
  let out = '';
  let i = 0;
  const n = sql.length;
  while (i < n) {
    const c = sql[i];
    if (c === "'" || c === '"') {
      let j = i + 1;
      while (j < n) {
        if (sql[j] === c) {
          if (sql[j + 1] === c) { j += 2; continue; }
          break;
        }
        j++;
      }
      out += sql.slice(i, j + 1);
      i = j + 1;
    } else if (c === '`') {
      let j = i + 1;
      let name = '';
      while (j < n) {
        if (sql[j] === '`') {
          if (sql[j + 1] === '`') { name += '`'; j += 2; continue; }
          break;
        }
        name += sql[j++];
      }
      out += `"${name.replace(/"/g, '""')}"`;
      i = j + 1;
    } else if (c === '-' && sql[i + 1] === '-') {
      const j = sql.indexOf('\n', i);
      const end = j < 0 ? n : j;
      out += sql.slice(i, end);
      i = end;
    } else if (c === '/' && sql[i + 1] === '*') {
      const j = sql.indexOf('*/', i + 2);
      const end = j < 0 ? n : j + 2;
      out += sql.slice(i, end);
      i = end;
    } else if (named && c === ':' && sql[i + 1] !== ':' && sql[i - 1] !== ':' && /[A-Za-z_]/.test(sql[i + 1] ?? '')) {
      let j = i + 1;
      while (j < n && /[A-Za-z0-9_]/.test(sql[j])) j++;
      out += `$${sql.slice(i + 1, j)}`;
      i = j;
    } else if (/[A-Za-z_]/.test(c) && !/[A-Za-z0-9_$]/.test(sql[i - 1] ?? '')) {
      let j = i + 1;
      while (j < n && /[A-Za-z0-9_$]/.test(sql[j])) j++;
      const word = sql.slice(i, j);
      // DuckDB has no null type: a cast to VOID (x::VOID, or CAST(x AS VOID) with the bracket closing
      // right after it, unlike a column alias) becomes a one-member enum that the result encoder
      // turns back into a null-typed column.
      const cast = /::\s*$/.test(out) || (/\bAS\s*$/i.test(out) && /^\s*\)/.test(sql.slice(j)));
      out += cast && word.toUpperCase() === 'VOID' ? VOID_TYPE : word;
      i = j;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

// The DuckDB type that stands for the service's VOID type (see types.mjs).
export const VOID_TYPE = "ENUM('void')";

// One identifier: `back-quoted` (doubled back quotes inside), "double-quoted" or bare.
const IDENT = '(`(?:[^`]|``)*`|"(?:[^"]|"")*"|[A-Za-z_][A-Za-z0-9_$-]*)';

export function unquoteIdent(text) {
  if (text.startsWith('`')) return text.slice(1, -1).replace(/``/g, '`');
  if (text.startsWith('"')) return text.slice(1, -1).replace(/""/g, '"');
  return text;
}

const END = '\\s*;?\\s*$';
const PATTERNS = [
  ['use_catalog', new RegExp(`^\\s*USE\\s+CATALOG\\s+${IDENT}${END}`, 'is')],
  ['use_schema', new RegExp(`^\\s*USE\\s+(?:SCHEMA|DATABASE)\\s+(?:${IDENT}\\s*\\.\\s*)?${IDENT}${END}`, 'is')],
  ['set_autocommit', /^\s*SET\s+AUTOCOMMIT\s*=\s*(TRUE|FALSE|1|0|ON|OFF)\s*;?\s*$/is],
  ['commit', /^\s*COMMIT(?:\s+WORK|\s+TRANSACTION)?\s*;?\s*$/is],
  ['rollback', /^\s*ROLLBACK(?:\s+WORK|\s+TRANSACTION)?\s*;?\s*$/is],
  ['begin', /^\s*(?:BEGIN|START\s+TRANSACTION)(?:\s+TRANSACTION)?\s*;?\s*$/is],
  ['describe_query', /^\s*DESCRIBE\s+QUERY\s+(.+?)\s*;?\s*$/is],
  ['sleep', /^\s*SELECT\s+SLEEP\s*\(\s*([0-9]+(?:\.[0-9]+)?)\s*\)\s*;?\s*$/is],
];

// Recognises a statement the emulator answers itself; null for everything else.
export function parseSpecial(sql) {
  for (const [kind, re] of PATTERNS) {
    const m = re.exec(sql);
    if (!m) continue;
    switch (kind) {
      case 'use_catalog': return { kind, catalog: unquoteIdent(m[1]) };
      case 'use_schema':
        return { kind, catalog: m[1] === undefined ? undefined : unquoteIdent(m[1]), schema: unquoteIdent(m[2]) };
      case 'set_autocommit': return { kind, value: /^(TRUE|1|ON)$/i.test(m[1]) };
      case 'describe_query': return { kind, query: m[1] };
      case 'sleep': return { kind, seconds: Number(m[1]) };
      default: return { kind };
    }
  }
  return null;
}
