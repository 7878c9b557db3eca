-- Kitchen tables as the point of sale defines them (SQLite rendering).
-- Date-times are local time as text: YYYY-MM-DD HH:MM:SS[.fff].
CREATE TABLE IF NOT EXISTS pedidos (
    numero INTEGER NOT NULL PRIMARY KEY,
    data DATETIME,
    inicio DATETIME,
    fim DATETIME,
    mesa INTEGER,
    lugar INTEGER,
    emp INTEGER
);
CREATE TABLE IF NOT EXISTS pedidosext (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    numero INTEGER,
    mesa INTEGER,
    lugar INTEGER,
    data DATETIME,
    codigo INTEGER,
    descricao VARCHAR(50),
    qtd DECIMAL(19,4),
    comentario TEXT,
    status INTEGER,
    obs INTEGER,
    id2 INTEGER,
    impressora INTEGER
);
CREATE INDEX IF NOT EXISTS pedidosext_numero ON pedidosext (numero);
CREATE TABLE IF NOT EXISTS empregados (
    codigo INTEGER NOT NULL PRIMARY KEY,
    nome VARCHAR(50)
);
CREATE TABLE IF NOT EXISTS familias (
    codigo INTEGER NOT NULL PRIMARY KEY,
    descricao VARCHAR(50),
    fundo INTEGER
);
CREATE TABLE IF NOT EXISTS subfamilias (
    codigo INTEGER NOT NULL PRIMARY KEY,
    descricao VARCHAR(50),
    fundo INTEGER
);
CREATE TABLE IF NOT EXISTS produtos (
    codigo INTEGER NOT NULL PRIMARY KEY,
    descricao VARCHAR(50),
    familia INTEGER,
    subfam INTEGER
);
CREATE TABLE IF NOT EXISTS centrosprod (
    codigo INTEGER NOT NULL PRIMARY KEY,
    descricao VARCHAR(50)
);
CREATE TABLE IF NOT EXISTS esgotados (
    codigo INTEGER
);
CREATE TABLE IF NOT EXISTS mensagens (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    data DATETIME,
    texto TEXT
);
CREATE TABLE IF NOT EXISTS pedidosbloqueados (
    numero INTEGER
);
