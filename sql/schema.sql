-- roziza: the tables, views, triggers and procedure of the business database that ServerOrvane
-- reads and writes, for a fresh test or demo database (InnoDB, utf8mb4). One file for MariaDB
-- 10.3 and later and MySQL 5.7 and later: only syntax both accept. A business's own database
-- already has these objects and more; never load this file into it.
--
-- Conventions of this database:
-- * Names in lower case (the server runs with lower_case_table_names=1 and names the same
--   objects in different cases, e.g. PEDIDO and pedido); column names keep the spelling the
--   services use, which the server matches without regard to case.
-- * Text is utf8mb4_general_ci, named wherever a default would apply: MySQL 8's own default
--   for utf8mb4 compares differently (accents, trailing spaces).
-- * Codes are signed INT (no UNSIGNED: the column type decides the field type the app sees).
-- * Flags are CHAR(1) 'S'/'N'.
-- * Numbers: unit prices, costs and quantities DECIMAL(15,4); amounts and totals, and the
--   item figures the server rounds to two places, DECIMAL(15,2); rates DECIMAL(9,4), and
--   DECIMAL(15,4) for the order margins, which a tiny net total can make large.
-- * No foreign keys: the services rely on rows that outlive their parents (items stay when
--   their order is deleted; a failed sign-in binds the device to employee 1000, who need not
--   exist), as the business system itself does.
-- * The app-facing catalogue names (CLIENTE, PRODUTO, VENDEDOR, ...) are views over the
--   business tables, with the app's column names; they run with the caller's rights
--   (SQL SECURITY INVOKER) so the file loads under any account.

SET NAMES utf8mb4 COLLATE utf8mb4_general_ci;

-- ---------------------------------------------------------------------------------------------
-- Settings and companies
-- ---------------------------------------------------------------------------------------------

-- General settings, one row per company (branch); the app services read the row of
-- CodFilial 1. Columns the device configuration copies out verbatim.
CREATE TABLE paramgerais (
  CodFilial           INT NOT NULL PRIMARY KEY,
  VersaoApp           VARCHAR(20)  NULL COMMENT 'current version of the sales app',
  VersaoAppBeauty     VARCHAR(20)  NULL COMMENT 'current version of the salon app',
  ExibeEstoqueAPP     CHAR(1)      NULL COMMENT 'S: the app shows stock',
  EspanholAPP         CHAR(1)      NULL COMMENT 'S: Spanish installation, documents kept as typed',
  ImportaCidadesAPP   CHAR(1)      NULL COMMENT 'S: the app imports the city list',
  CriticarEstoqueAPP  CHAR(1)      NULL COMMENT 'S: the app refuses items beyond stock',
  AlteraPrecoAPP      CHAR(1)      NULL COMMENT 'S: the app may change unit prices',
  DescontoProdAPP     CHAR(1)      NULL COMMENT 'S: the app may give a discount per product',
  TipoTabelaAPP       INT          NULL COMMENT '0: product price; 1: price table chosen per order',
  PedidosOrcamentoAPP CHAR(1)      NULL COMMENT 'S: app orders are stored as quotes; N: firm sales that move stock',
  CortarEstoqueAPP    CHAR(1)      NULL COMMENT 'S: items beyond stock are cut, not sold short'
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Companies (head office and branches) of the business.
CREATE TABLE cadfilial (
  codfilial    INT NOT NULL PRIMARY KEY,
  razaosocial  VARCHAR(100) NOT NULL,
  fantasia     VARCHAR(60)  NULL,
  cnpj         VARCHAR(18)  NULL,
  ie           VARCHAR(20)  NULL,
  endereco     VARCHAR(100) NULL,
  numero       VARCHAR(10)  NULL,
  bairro       VARCHAR(60)  NULL,
  cep          VARCHAR(10)  NULL,
  codmunicipio INT          NULL,
  cidade       VARCHAR(60)  NULL,
  uf           VARCHAR(2)   NULL,
  tel1         VARCHAR(20)  NULL,
  email        VARCHAR(100) NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------------------------
-- Places
-- ---------------------------------------------------------------------------------------------

-- States, keyed by their IBGE code.
CREATE TABLE cadestado (
  coduf  INT NOT NULL PRIMARY KEY COMMENT 'IBGE code of the state',
  uf     VARCHAR(2)  NOT NULL,
  estado VARCHAR(40) NOT NULL,
  UNIQUE KEY uq_cadestado_uf (uf)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Cities (municipalities), keyed by their seven-digit IBGE code.
CREATE TABLE cadcidade (
  codmunicipio INT NOT NULL PRIMARY KEY COMMENT 'IBGE code of the city',
  cidade       VARCHAR(60) NOT NULL,
  coduf        INT NOT NULL,
  KEY ix_cadcidade_uf (coduf)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------------------------
-- People
-- ---------------------------------------------------------------------------------------------

-- Employees: salespeople and salon professionals. Email and SenhaVendedor are the app login;
-- DeviceID the device the employee last signed in from. Codes stay below 1000, the code the
-- sign-in answers for a failed login.
CREATE TABLE cadfunc (
  codfunc       INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  nome          VARCHAR(60)  NOT NULL,
  ativo         CHAR(1)      NOT NULL DEFAULT 'S',
  vendedor      CHAR(1)      NOT NULL DEFAULT 'S' COMMENT 'S: sells through the app (VENDEDOR view)',
  tipovendedor  CHAR(1)      NULL COMMENT 'I: in-house (commission percomis); other: external (PerComissExt)',
  funcao        VARCHAR(40)  NULL,
  Email         VARCHAR(100) NULL,
  SenhaVendedor VARCHAR(40)  CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL
                COMMENT 'app password, compared by the database; binary collation: case counts',
  DeviceID      VARCHAR(100) NULL,
  tel1          VARCHAR(20)  NULL,
  codfilial     INT          NULL DEFAULT 1,
  KEY ix_cadfunc_email (Email)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Clients. Documents are kept in their printed form: cpf as 000.000.000-00, cnpj as
-- 00.000.000/0000-00 (in a Spanish installation cnpj holds the document as typed). cep as
-- 00.000-000. ultped1..3 are kept by Tres_Pedidos.
CREATE TABLE cadcliente (
  codcli       INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  cliente      VARCHAR(100) NULL COMMENT 'registered name (razao social) or full name',
  fantasia     VARCHAR(100) NULL,
  cpf          VARCHAR(20)  NULL,
  cnpj         VARCHAR(20)  NULL,
  ie           VARCHAR(20)  NULL,
  tel1         VARCHAR(20)  NULL,
  tel2         VARCHAR(20)  NULL,
  email        VARCHAR(100) NULL,
  cep          VARCHAR(10)  NULL,
  endereco     VARCHAR(100) NULL,
  numero       VARCHAR(10)  NULL,
  complemento  VARCHAR(60)  NULL,
  bairro       VARCHAR(60)  NULL,
  codmunicipio INT          NULL COMMENT 'IBGE code of the city',
  cidade       VARCHAR(60)  NULL,
  uf           VARCHAR(3)   NULL COMMENT 'state letters; client uploads keep up to three characters',
  CodFunc      INT          NULL COMMENT 'salesperson in charge',
  codrede      INT          NULL,
  codsegmento  INT          NULL,
  dtnascimento DATE         NULL,
  dtcadastro   DATE         NULL,
  limite       DECIMAL(15,2) NULL,
  ativo        CHAR(1)      NOT NULL DEFAULT 'S',
  ultped1      INT          NULL COMMENT 'latest order (Tres_Pedidos)',
  ultped2      INT          NULL,
  ultped3      INT          NULL,
  dtultcompra  DATE         NULL,
  KEY ix_cadcliente_cpf (cpf),
  KEY ix_cadcliente_cnpj (cnpj),
  KEY ix_cadcliente_func (CodFunc)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Client networks (chains, franchises, buying groups).
CREATE TABLE cadrede (
  codrede   INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  descricao VARCHAR(60) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Client market segments.
CREATE TABLE cadsegmento (
  codsegmento INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  descricao   VARCHAR(60) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------------------------
-- Products and prices
-- ---------------------------------------------------------------------------------------------

-- Product groups.
CREATE TABLE cadgrupo (
  codgrupo  INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  descricao VARCHAR(60) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Product sub-groups, each within one group.
CREATE TABLE cadsubgrupo (
  codsubgrupo INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  codgrupo    INT NOT NULL,
  descricao   VARCHAR(60) NOT NULL,
  KEY ix_cadsubgrupo_grupo (codgrupo)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Brands of the products.
CREATE TABLE cadmarca (
  codmarca  INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  descricao VARCHAR(60) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Products and services. revenda 'S' marks goods bought for resale (the only ones whose stock
-- an app order lowers up front); services (servico 'S') are the sessions of treatments.
-- Tax rates are percentages applied to prconcorrente; pcusto is the purchase cost, NULL when
-- unknown (profit cannot then be worked out). imagem64 is the picture, a PNG in base64 text.
CREATE TABLE cadprod (
  codprod            INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  descricao          VARCHAR(100) NOT NULL,
  unidade            VARCHAR(6)   NULL,
  codbarras          VARCHAR(20)  NULL,
  referencia         VARCHAR(20)  NULL,
  codgrupo           INT          NULL,
  codsubgrupo        INT          NULL,
  CodMarca           INT          NULL,
  revenda            CHAR(1)      NOT NULL DEFAULT 'S',
  servico            CHAR(1)      NOT NULL DEFAULT 'N',
  ativo              CHAR(1)      NOT NULL DEFAULT 'S',
  punit              DECIMAL(15,4) NULL COMMENT 'sale price',
  pcusto             DECIMAL(15,4) NULL COMMENT 'purchase cost',
  prconcorrente      DECIMAL(15,4) NULL COMMENT 'reference price the taxes are computed on',
  qtestoque          DECIMAL(15,4) NOT NULL DEFAULT 0,
  percomis           DECIMAL(9,4)  NULL COMMENT 'commission % of in-house salespeople',
  PerComissExt       DECIMAL(9,4)  NULL COMMENT 'commission % of external salespeople',
  iss                DECIMAL(9,4)  NULL,
  perinss            DECIMAL(9,4)  NULL,
  percsll            DECIMAL(9,4)  NULL,
  perirpj            DECIMAL(9,4)  NULL,
  percofins          DECIMAL(9,4)  NULL,
  percdebpiscofins   DECIMAL(9,4)  NULL,
  percdebicms        DECIMAL(9,4)  NULL,
  vldebicms          DECIMAL(15,4) NULL COMMENT 'ICMS per unit, counted when percdebicms is set',
  percustoop         DECIMAL(9,4)  NULL,
  vlcustooperacional DECIMAL(15,4) NULL COMMENT 'operating cost per unit, counted when percustoop is set',
  imagem64           MEDIUMTEXT    NULL COMMENT 'picture: PNG, base64 without line breaks',
  KEY ix_cadprod_grupo (codgrupo, codsubgrupo)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Price tables. padrao 0: the table follows each product's own price (cadprod.punit);
-- otherwise the table has its own prices in tabprecositens.
CREATE TABLE cadtabprecos (
  codtab    INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  descricao VARCHAR(60) NOT NULL,
  padrao    INT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Product prices of the price tables.
CREATE TABLE tabprecositens (
  id      INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  CodTab  INT NOT NULL,
  codprod INT NOT NULL,
  preco   DECIMAL(15,4) NOT NULL,
  UNIQUE KEY uq_tabprecositens (CodTab, codprod)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Payment terms (the app's prazos: cash, 30 days, 30/60, ...). Acrescimo is the surcharge in
-- percent that the term adds to table prices.
CREATE TABLE cadformapagamento (
  CodForma  INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  descricao VARCHAR(60) NOT NULL,
  parcelas  INT NOT NULL DEFAULT 1,
  dias      VARCHAR(40) NULL COMMENT 'days of each instalment, e.g. 30/60/90',
  Acrescimo DECIMAL(9,4) NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Means of payment (the app's payment conditions: cash, card, PIX, bank slip, ...).
CREATE TABLE cadmoeda (
  codmoeda  INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  descricao VARCHAR(60) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Order types the app offers; sigla is what an order of that type stores in tipopedido
-- (E sale, B bonus; O, a quote, is set by the server, not chosen).
CREATE TABLE cadtipopedido (
  codtipo   INT NOT NULL PRIMARY KEY,
  descricao VARCHAR(40) NOT NULL,
  sigla     CHAR(1) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------------------------
-- Orders
-- ---------------------------------------------------------------------------------------------

-- Sales orders: those taken on the app (numpedtab/codclitab are the app's own numbers) and
-- those that bill a finished treatment (codos). The database numbers them (numped).
-- PED_COD, VDD_COD and EMP_COD repeat numped, codfunc and codfilial under the app's names,
-- which the order list filters on. PED_COD is kept by the triggers below: MySQL refuses a
-- generated column over an AUTO_INCREMENT one.
CREATE TABLE pedido (
  numped            INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  codfilial         INT NOT NULL DEFAULT 1,
  dtpedido          DATE NULL,
  hrpedido          TIME NULL,
  codcli            INT  NULL,
  codfunc           INT  NULL COMMENT 'salesperson',
  CodForma          INT  NULL COMMENT 'payment term (cadformapagamento)',
  CodMoeda          INT  NULL COMMENT 'means of payment (cadmoeda)',
  codtab            INT  NULL COMMENT 'price table',
  tipopedido        CHAR(1) NULL COMMENT 'E sale, B bonus, O quote',
  numpedtab         VARCHAR(30) NULL COMMENT 'order number on the app',
  codclitab         VARCHAR(30) NULL COMMENT 'client code on the app',
  codos             INT  NULL COMMENT 'treatment this order bills',
  comanda           INT  NULL,
  obs               VARCHAR(500)  NULL,
  obs2              VARCHAR(1000) NULL COMMENT 'notes typed on the app',
  vltotal           DECIMAL(15,2) NULL,
  vlliquido         DECIMAL(15,2) NULL,
  vlorigin          DECIMAL(15,2) NULL,
  vldesconto        DECIMAL(15,2) NULL,
  vlst              DECIMAL(15,2) NULL,
  vlcusto           DECIMAL(15,2) NULL,
  vlcomissao        DECIMAL(15,2) NULL,
  PercComiss        DECIMAL(15,4) NULL,
  perlucro          DECIMAL(15,4) NULL,
  perlucroreal      DECIMAL(15,4) NULL,
  vlpcustovenda     DECIMAL(15,2) NULL,
  vlpcustovendareal DECIMAL(15,2) NULL,
  indice            DECIMAL(9,4)  NULL,
  lote              INT  NULL,
  codusur           INT  NULL,
  usuariodig        VARCHAR(30) NULL,
  liberado          CHAR(1) NULL,
  faturado          CHAR(1) NULL,
  impresso          CHAR(1) NULL COMMENT 'N: to be printed by the back office',
  Pronto            CHAR(1) NULL,
  Estatistica       CHAR(1) NULL,
  locEndereco       VARCHAR(100) NULL COMMENT 'where the order was taken',
  locNumero         VARCHAR(10)  NULL,
  locBairro         VARCHAR(60)  NULL,
  locCEP            VARCHAR(10)  NULL,
  locEstado         VARCHAR(30)  NULL,
  locCidade         VARCHAR(60)  NULL,
  locLongitude      DOUBLE NULL,
  locLatitude       DOUBLE NULL,
  PED_COD           INT NULL,
  VDD_COD           INT AS (codfunc) VIRTUAL,
  EMP_COD           INT AS (codfilial) VIRTUAL,
  KEY ix_pedido_tab (numpedtab, dtpedido, codfunc),
  KEY ix_pedido_cli (codcli),
  KEY ix_pedido_os (codos)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Order numbers. A BEFORE INSERT trigger cannot see the number InnoDB will give a row, so the
-- trigger takes it from this counter instead and stores it in numped and PED_COD alike; numbers
-- given explicitly are entered too, which keeps the counter ahead of every order. Rows stay:
-- MySQL 5.7 sets the counter from them at start-up. As the trigger stores an explicit number,
-- LAST_INSERT_ID() does not change on an insert into pedido (the client's insert id of a
-- one-row insert is the new number).
CREATE TABLE pedido_numero (
  numped INT NOT NULL AUTO_INCREMENT PRIMARY KEY
) ENGINE=InnoDB;

DELIMITER //

CREATE TRIGGER pedido_numera BEFORE INSERT ON pedido FOR EACH ROW
BEGIN
  IF COALESCE(NEW.numped, 0) = 0 THEN
    INSERT INTO pedido_numero (numped) VALUES (NULL);
    SET NEW.numped = LAST_INSERT_ID();
  ELSE
    INSERT INTO pedido_numero (numped) VALUES (NEW.numped) ON DUPLICATE KEY UPDATE numped = numped;
  END IF;
  SET NEW.PED_COD = NEW.numped;
END//

CREATE TRIGGER pedido_renumera BEFORE UPDATE ON pedido FOR EACH ROW
BEGIN
  IF NEW.numped <> OLD.numped THEN
    INSERT INTO pedido_numero (numped) VALUES (NEW.numped) ON DUPLICATE KEY UPDATE numped = numped;
  END IF;
  SET NEW.PED_COD = NEW.numped;
END//

DELIMITER ;

-- Order items. coditem is the database's key; numitem the item's number on the app. Cost,
-- commission and profit columns are filled by the server after the items arrive.
CREATE TABLE pedidoitens (
  coditem      INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  numped       INT  NULL,
  numitem      INT  NULL,
  codcli       INT  NULL,
  codfunc      INT  NULL,
  codprod      INT  NULL,
  dtpedido     DATE NULL,
  qt           DECIMAL(15,4) NULL,
  punit        DECIMAL(15,4) NULL,
  vlliq        DECIMAL(15,2) NULL,
  vlst         DECIMAL(15,2) NULL,
  ptabela      DECIMAL(15,2) NULL COMMENT 'price of the order''s price table plus the term''s surcharge',
  promocao     CHAR(1) NULL,
  percomissao  DECIMAL(15,2) NULL,
  vlcomissao   DECIMAL(15,2) NULL COMMENT 'commission per unit',
  pcusto       DECIMAL(15,2) NULL,
  vlcusto      DECIMAL(15,2) NULL,
  vllucro      DECIMAL(15,2) NULL,
  perlucro     DECIMAL(15,2) NULL,
  vllucroreal  DECIMAL(15,2) NULL,
  perlucroreal DECIMAL(15,2) NULL,
  Estatistica  CHAR(1)  NULL,
  Hrconclusao  DATETIME NULL,
  KEY ix_pedidoitens_numped (numped)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Print queue of the back office: lines of the orders to print.
CREATE TABLE imprimir (
  id        INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  numped    INT NULL,
  qtde      DECIMAL(15,4) NULL,
  codcli    INT NULL,
  impressao CHAR(1) NULL COMMENT 'O: order',
  KEY ix_imprimir_numped (numped)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Stock shortfalls: quantities ordered that the stock could not cover.
CREATE TABLE ruptura (
  id        INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  CodFilial INT NULL,
  CodProd   INT NULL,
  CodCli    INT NULL,
  Qt        DECIMAL(15,4) NULL,
  Data      DATE NULL,
  Hora      TIME NULL,
  CodUsur   INT NULL,
  Usuario   VARCHAR(30) NULL,
  NumPed    INT NULL,
  VLUNIT    DECIMAL(15,4) NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Orders handed over by the external order source, kept as received (texts stay texts).
-- The source spells the control column contole here and controle in the items.
CREATE TABLE pedidoexterno (
  id       INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  numped   INT NULL,
  dtPedido DATE NULL,
  hrPedido TIME NULL,
  placa    VARCHAR(10) NULL COMMENT 'vehicle plate',
  total    VARCHAR(20) NULL,
  enviado  VARCHAR(5)  NULL,
  codfunc  VARCHAR(10) NULL,
  contole  VARCHAR(50) NULL,
  KEY ix_pedidoexterno_numped (numped)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Items of the external orders, linked to their order by controle.
CREATE TABLE pedidoexternoitens (
  id       INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  codprod  INT NULL,
  qt       DECIMAL(15,4) NULL,
  preco    DECIMAL(15,4) NULL,
  subtotal VARCHAR(20) NULL,
  enviado  VARCHAR(5)  NULL,
  codfunc  VARCHAR(10) NULL,
  controle VARCHAR(50) NULL,
  KEY ix_pedidoexternoitens_controle (controle)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Services of service orders (numped): waiting while dtInicioServ is NULL, running while only
-- dtFimServ is NULL, finished when both are set.
CREATE TABLE servicos (
  id           INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  numped       INT NULL,
  descricao    VARCHAR(100) NULL,
  placa        VARCHAR(10) NULL,
  modelo       VARCHAR(60) NULL,
  cor          VARCHAR(30) NULL,
  codfunc      INT NULL,
  dtInicioServ DATETIME NULL,
  dtFimServ    DATETIME NULL,
  KEY ix_servicos_numped (numped)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------------------------
-- Treatments (salon)
-- ---------------------------------------------------------------------------------------------

-- Treatments booked for a client; their sessions are in cadtratamentoitens. VlTotal and
-- VlComiss are the sums over the sessions, qtsessoes their count.
CREATE TABLE cadtratamento (
  Codigo     INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  codcli     INT NULL,
  dtagendado DATE NULL,
  hragendado TIME NULL,
  qtsessoes  INT  NULL,
  obs        VARCHAR(200) NULL,
  Usuario    VARCHAR(30) NULL,
  CodUsuario INT  NULL,
  orcamento  CHAR(1) NULL,
  iniciado   CHAR(1) NULL,
  efetivado  CHAR(1) NULL,
  finalizado CHAR(1) NULL,
  VlTotal    DECIMAL(15,2) NULL,
  VlComiss   DECIMAL(15,2) NULL,
  KEY ix_cadtratamento_cli (codcli)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Sessions of a treatment: one service (codprod) on a date and time, by a professional
-- (codfunc) on a bed (codmaca). numsesao is the session's number within its treatment.
CREATE TABLE cadtratamentoitens (
  codsessao     INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  codtratamento INT NULL,
  numsesao      INT NULL,
  dtagendamento DATE NULL,
  hrsessao      TIME NULL,
  codfunc       INT NULL,
  codmaca       INT NULL,
  codprod       INT NULL,
  codcli        INT NULL,
  qtde          DECIMAL(15,4) NULL,
  VlTotal       DECIMAL(15,2) NULL,
  PerComiss     DECIMAL(9,4)  NULL,
  VlComiss      DECIMAL(15,2) NULL,
  adiantamento  DECIMAL(15,2) NULL COMMENT 'amount paid in advance',
  obs           VARCHAR(200) NULL,
  efetivado     CHAR(1) NULL,
  iniciado      CHAR(1) NULL,
  finalizado    CHAR(1) NULL,
  efetivacao    DATETIME NULL COMMENT 'when a professional took the session',
  Orcamento     CHAR(1) NULL,
  usuario       VARCHAR(20) NULL,
  CodUsuario    INT NULL,
  KEY ix_cadtratamentoitens_trat (codtratamento)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Treatment beds (macas) and who occupies them at the moment; every ...momento column is 0
-- while the bed is free (emuso 'N').
CREATE TABLE cadmacas (
  codigo           INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  descricao        VARCHAR(40) NOT NULL,
  emuso            CHAR(1) NOT NULL DEFAULT 'N',
  clientemomento   INT NOT NULL DEFAULT 0,
  atendentemomento INT NOT NULL DEFAULT 0,
  tratamomento     INT NOT NULL DEFAULT 0,
  tipomomento      INT NOT NULL DEFAULT 0,
  sessaomomento    INT NOT NULL DEFAULT 0,
  KEY ix_cadmacas_trat (tratamomento)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------------------------
-- App connections
-- ---------------------------------------------------------------------------------------------

-- One row per device sign-in: the device (imei holds the device identifier) and the employee.
CREATE TABLE log_orvane (
  id        INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  imei      VARCHAR(100) NULL,
  usuario   VARCHAR(60) NULL,
  DtConexao DATE NULL,
  HrConexao TIME NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ---------------------------------------------------------------------------------------------
-- Views the app reads, with the app's column names
-- ---------------------------------------------------------------------------------------------

-- Clients. The same names come back when the app uploads clients, so this is the inverse of
-- that mapping: CLI_CPFCGC is the CNPJ when there is one, else the CPF.
CREATE SQL SECURITY INVOKER VIEW cliente AS
SELECT c.codcli                            AS CLI_COD,
       c.cliente                           AS CLI_RSOCIAL,
       c.fantasia                          AS CLI_FANTASIA,
       COALESCE(NULLIF(c.cnpj, ''), c.cpf) AS CLI_CPFCGC,
       c.ie                                AS IE,
       c.tel1                              AS CLI_TELEFONE,
       c.tel2                              AS CLI_TELEFONE2,
       c.email                             AS CLI_EMAIL,
       c.cep                               AS CLI_CEP,
       c.endereco                          AS CLI_LOGRADOURO,
       c.numero                            AS CLI_NUMERO,
       c.bairro                            AS CLI_BAIRRO,
       c.codmunicipio                      AS CID_IBGE,
       c.cidade                            AS CID_DES,
       c.uf                                AS UF,
       c.CodFunc                           AS VDD_COD,
       c.codrede                           AS RED_COD,
       c.codsegmento                       AS SEG_COD,
       c.limite                            AS CLI_LIMITE,
       c.dtcadastro                        AS CLI_DTCADASTRO,
       c.ativo                             AS CLI_ATIVO
  FROM cadcliente c;

-- Products with their picture.
CREATE SQL SECURITY INVOKER VIEW produto AS
SELECT p.codprod     AS PRO_COD,
       p.descricao   AS PRO_DES,
       p.unidade     AS PRO_UNIDADE,
       p.codbarras   AS PRO_CODBARRAS,
       p.referencia  AS PRO_REFERENCIA,
       p.codgrupo    AS GRU_COD,
       p.codsubgrupo AS SUB_COD,
       p.CodMarca    AS MAR_COD,
       p.punit       AS PRO_PRECO,
       p.qtestoque   AS PRO_ESTOQUE,
       p.revenda     AS PRO_REVENDA,
       p.servico     AS PRO_SERVICO,
       p.ativo       AS PRO_ATIVO,
       p.imagem64    AS PRO_IMAGEM_64
  FROM cadprod p;

-- Salespeople: employees who sell through the app; no passwords.
CREATE SQL SECURITY INVOKER VIEW vendedor AS
SELECT f.codfunc      AS VDD_COD,
       f.nome         AS VDD_NOME,
       f.Email        AS VDD_EMAIL,
       f.tel1         AS VDD_TELEFONE,
       f.tipovendedor AS VDD_TIPO,
       f.ativo        AS VDD_ATIVO
  FROM cadfunc f
 WHERE f.vendedor = 'S';

CREATE SQL SECURITY INVOKER VIEW empresa AS
SELECT codfilial   AS EMP_COD,
       razaosocial AS EMP_RSOCIAL,
       fantasia    AS EMP_FANTASIA,
       cnpj        AS EMP_CNPJ,
       ie          AS EMP_IE,
       tel1        AS EMP_TELEFONE,
       cidade      AS EMP_CIDADE,
       uf          AS EMP_UF
  FROM cadfilial;

CREATE SQL SECURITY INVOKER VIEW estado AS
SELECT coduf AS UF_IBGE, uf AS UF_SIGLA, estado AS UF_DES
  FROM cadestado;

CREATE SQL SECURITY INVOKER VIEW cidade AS
SELECT c.codmunicipio AS CID_IBGE, c.cidade AS CID_DES, c.coduf AS UF_IBGE, e.uf AS UF_SIGLA
  FROM cadcidade c
  LEFT JOIN cadestado e ON e.coduf = c.coduf;

-- Payment conditions are the means of payment; the order stores the code in CodMoeda.
CREATE SQL SECURITY INVOKER VIEW condicao AS
SELECT codmoeda AS FPG_COD, descricao AS FPG_DES
  FROM cadmoeda;

-- Terms; the order stores the code in CodForma.
CREATE SQL SECURITY INVOKER VIEW prazo AS
SELECT CodForma  AS PRZ_COD,
       descricao AS PRZ_DES,
       parcelas  AS PRZ_PARCELAS,
       dias      AS PRZ_DIAS,
       Acrescimo AS PRZ_ACRESCIMO
  FROM cadformapagamento;

CREATE SQL SECURITY INVOKER VIEW grupo AS
SELECT codgrupo AS GRU_COD, descricao AS GRU_DES
  FROM cadgrupo;

CREATE SQL SECURITY INVOKER VIEW subg AS
SELECT codsubgrupo AS SUB_COD, codgrupo AS GRU_COD, descricao AS SUB_DES
  FROM cadsubgrupo;

CREATE SQL SECURITY INVOKER VIEW rede AS
SELECT codrede AS RED_COD, descricao AS RED_DES
  FROM cadrede;

CREATE SQL SECURITY INVOKER VIEW segmento AS
SELECT codsegmento AS SEG_COD, descricao AS SEG_DES
  FROM cadsegmento;

CREATE SQL SECURITY INVOKER VIEW tipopedido AS
SELECT codtipo AS TPD_COD, descricao AS TPD_DES, sigla AS TPD_SIGLA
  FROM cadtipopedido;

-- A treatment as the salon app lists it: the client's contact data and the date and time of
-- its next open session (the last session when all are finished, the booking when it has
-- none). codigo and CodTratamento are both the treatment's code; ANIVERSARIO is the client's
-- birthday as dd/mm.
CREATE SQL SECURITY INVOKER VIEW tratamentos AS
SELECT t.Codigo AS codigo,
       t.Codigo AS CodTratamento,
       t.finalizado,
       t.iniciado,
       t.codcli,
       c.cliente,
       COALESCE(
         (SELECT s.dtagendamento FROM cadtratamentoitens s
           WHERE s.codtratamento = t.Codigo
           ORDER BY (s.finalizado = 'S'), IF(s.finalizado = 'S', -TO_DAYS(s.dtagendamento), TO_DAYS(s.dtagendamento)),
                    s.hrsessao, s.codsessao
           LIMIT 1),
         t.dtagendado) AS dtagendamento,
       t.qtsessoes,
       c.tel1,
       c.tel2,
       COALESCE(
         (SELECT s.hrsessao FROM cadtratamentoitens s
           WHERE s.codtratamento = t.Codigo
           ORDER BY (s.finalizado = 'S'), IF(s.finalizado = 'S', -TO_DAYS(s.dtagendamento), TO_DAYS(s.dtagendamento)),
                    s.hrsessao, s.codsessao
           LIMIT 1),
         t.hragendado) AS hrsessao,
       t.VlTotal,
       DATE_FORMAT(c.dtnascimento, '%d/%m') AS ANIVERSARIO
  FROM cadtratamento t
  LEFT JOIN cadcliente c ON c.codcli = t.codcli;

-- A session as the salon app lists it: the service's description, whether it is a resale
-- product, its brand (CodMarca) and the professional's name.
CREATE SQL SECURITY INVOKER VIEW tratamentositens AS
SELECT s.codtratamento,
       s.codsessao AS CodSessao,
       s.numsesao,
       s.dtagendamento,
       s.hrsessao,
       p.revenda,
       s.codprod,
       p.descricao,
       p.CodMarca,
       s.codmaca,
       s.iniciado,
       s.efetivado,
       s.finalizado,
       s.qtde,
       s.VlTotal,
       s.obs,
       s.PerComiss,
       s.VlComiss,
       s.codfunc,
       f.nome
  FROM cadtratamentoitens s
  LEFT JOIN cadprod p ON p.codprod = s.codprod
  LEFT JOIN cadfunc f ON f.codfunc = s.codfunc;

-- ---------------------------------------------------------------------------------------------
-- Procedures
-- ---------------------------------------------------------------------------------------------

DELIMITER //

-- Tres_Pedidos(p_codigo): refreshes the "last three orders" summary of client p_codigo in
-- cadcliente (ultped1..3, newest first, and dtultcompra), counting sales and bonuses but not
-- quotes. The order intake calls it after every upload, sometimes with an order number rather
-- than a client code; either way it only recomputes the summary of the client whose code is
-- the argument, so a call is always safe to repeat. Returns no result set.
CREATE PROCEDURE Tres_Pedidos(IN p_codigo INT)
    SQL SECURITY INVOKER
    MODIFIES SQL DATA
BEGIN
  DECLARE p1, p2, p3 INT DEFAULT NULL;
  DECLARE ultima, outra DATE DEFAULT NULL;
  -- Newest first (a cursor: MySQL 5.7 has no ROW_NUMBER()).
  DECLARE ultimos CURSOR FOR
    SELECT numped, dtpedido
      FROM pedido
     WHERE codcli = p_codigo
       AND COALESCE(tipopedido, 'E') <> 'O'
     ORDER BY dtpedido DESC, numped DESC
     LIMIT 3;
  -- Past the client's last order the variables stay NULL.
  DECLARE CONTINUE HANDLER FOR NOT FOUND BEGIN END;

  IF p_codigo IS NOT NULL THEN
    OPEN ultimos;
    FETCH ultimos INTO p1, ultima;
    FETCH ultimos INTO p2, outra;
    FETCH ultimos INTO p3, outra;
    CLOSE ultimos;

    UPDATE cadcliente
       SET ultped1 = p1, ultped2 = p2, ultped3 = p3, dtultcompra = ultima
     WHERE codcli = p_codigo;
  END IF;
END//

DELIMITER ;
