-- Kitchen tables as the point of sale defines them (SQL Server).
CREATE TABLE pedidos (
    numero int NOT NULL PRIMARY KEY,
    data datetime NULL,
    inicio datetime NULL,
    fim datetime NULL,
    mesa int NULL,
    lugar int NULL,
    emp int NULL
);
CREATE TABLE pedidosext (
    id int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    numero int NULL,
    mesa int NULL,
    lugar int NULL,
    data datetime NULL,
    codigo int NULL,
    descricao varchar(50) NULL,
    qtd decimal(19,4) NULL,
    comentario text NULL,
    status int NULL,
    obs int NULL,
    id2 int NULL,
    impressora int NULL
);
CREATE INDEX pedidosext_numero ON pedidosext (numero);
CREATE TABLE empregados (
    codigo int NOT NULL PRIMARY KEY,
    nome varchar(50) NULL
);
CREATE TABLE familias (
    codigo int NOT NULL PRIMARY KEY,
    descricao varchar(50) NULL,
    fundo int NULL
);
CREATE TABLE subfamilias (
    codigo int NOT NULL PRIMARY KEY,
    descricao varchar(50) NULL,
    fundo int NULL
);
CREATE TABLE produtos (
    codigo int NOT NULL PRIMARY KEY,
    descricao varchar(50) NULL,
    familia int NULL,
    subfam int NULL
);
CREATE TABLE centrosprod (
    codigo int NOT NULL PRIMARY KEY,
    descricao varchar(50) NULL
);
CREATE TABLE esgotados (
    codigo int NULL
);
CREATE TABLE mensagens (
    id int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    data datetime NULL,
    texto text NULL
);
CREATE TABLE pedidosbloqueados (
    numero int NULL
);
