#!/usr/bin/env bash
# The database the integration tests run on keeps the contract of the services: every table,
# view and column they name answers, the keys the database assigns are auto-increment, orders
# get ascending numbers that PED_COD repeats, the procedure runs, and the demo sign-in works.
# Reads only; writes are rolled back. Run on MariaDB (scripts/db) and MySQL (scripts/mysql).
set -uo pipefail
db="$1"
state="$2"

# Each object with the columns the services name in it.
read -r -d '' objects <<'EOF'
cidade UF_IBGE CID_IBGE CID_DES
estado UF_IBGE UF_SIGLA
empresa EMP_COD
produto PRO_COD PRO_IMAGEM_64
vendedor VDD_COD
cliente CLI_COD CLI_RSOCIAL CLI_FANTASIA CLI_TELEFONE CLI_EMAIL CLI_CEP CLI_LOGRADOURO CLI_NUMERO CLI_BAIRRO CID_IBGE VDD_COD CID_DES UF IE CLI_CPFCGC
condicao *
grupo *
prazo *
rede *
segmento *
subg *
tipopedido *
paramgerais CodFilial VersaoApp VersaoAppBeauty ExibeEstoqueAPP EspanholAPP ImportaCidadesAPP CriticarEstoqueAPP AlteraPrecoAPP DescontoProdAPP TipoTabelaAPP PedidosOrcamentoAPP CortarEstoqueAPP
cadfunc codfunc ativo nome Email SenhaVendedor DeviceID tipovendedor
log_orvane id imei usuario DtConexao HrConexao
cadcliente CODCLI cpf cnpj cliente fantasia tel1 email cep endereco numero bairro codmunicipio CodFunc cidade uf ie dtcadastro
pedido numped dtpedido hrpedido CodForma CodMoeda vlliquido vltotal numpedtab codfunc codclitab codcli tipopedido Estatistica obs2 codtab locEndereco locNumero locBairro locCEP locEstado locCidade locLongitude locLatitude Pronto vldesconto vlst vlorigin vlcusto vlcomissao PercComiss perlucro perlucroreal vlpcustovenda vlpcustovendareal impresso codos comanda liberado faturado codusur usuariodig indice lote PED_COD EMP_COD VDD_COD
pedidoitens coditem codcli numped dtpedido codprod codfunc qt punit vlliq numitem promocao vlst percomissao pcusto vlcusto vllucro perlucro vllucroreal perlucroreal vlcomissao ptabela Estatistica Hrconclusao
cadprod codprod punit pcusto qtestoque revenda percomis PerComissExt prconcorrente iss perinss percsll perirpj percofins percdebpiscofins vlcustooperacional percustoop vldebicms percdebicms
cadformapagamento CodForma Acrescimo
cadtabprecos codtab padrao
tabprecositens CodTab codprod preco
ruptura CodFilial CodProd CodCli Qt Data Hora CodUsur Usuario NumPed VLUNIT
imprimir numped qtde codcli impressao
cadtratamento Codigo codcli obs finalizado efetivado iniciado VlTotal VlComiss dtagendado hragendado qtsessoes Usuario CodUsuario orcamento
cadtratamentoitens codsessao codtratamento numsesao dtagendamento hrsessao codfunc obs codmaca efetivado iniciado finalizado efetivacao adiantamento codprod codcli Orcamento VlTotal PerComiss VlComiss qtde usuario CodUsuario
cadmacas codigo emuso clientemomento atendentemomento tratamomento tipomomento sessaomomento
tratamentos codigo CodTratamento finalizado iniciado codcli cliente dtagendamento qtsessoes tel1 tel2 hrsessao VlTotal ANIVERSARIO
tratamentositens codtratamento CodSessao revenda codprod descricao CodMarca efetivado finalizado VlTotal obs PerComiss VlComiss codfunc nome
pedidoexterno numped dtPedido hrPedido placa total enviado codfunc contole
pedidoexternoitens codprod qt preco subtotal enviado codfunc controle
servicos numped dtInicioServ dtFimServ placa modelo cor
EOF

sql=""
while read -r table cols; do
  # Upper case on purpose: the services name objects in either case.
  sql+="SELECT ${cols// /, } FROM ${table^^} LIMIT 0;"$'\n'
done <<<"$objects"

sql+="
SELECT IF(@@lower_case_table_names = 1, 'ok', 'FAIL: lower_case_table_names is not 1');
SELECT IF(COUNT(*) = 0, 'ok', CONCAT('FAIL: unsigned columns: ', GROUP_CONCAT(table_name, '.', column_name)))
  FROM information_schema.columns WHERE table_schema = DATABASE() AND column_type LIKE '%unsigned%';
SELECT IF(COUNT(*) = 6, 'ok', 'FAIL: a key the database assigns is not auto-increment')
  FROM information_schema.columns WHERE table_schema = DATABASE() AND extra = 'auto_increment'
   AND (table_name, column_name) IN (('pedido', 'numped'), ('pedidoitens', 'coditem'),
        ('cadtratamento', 'Codigo'), ('cadtratamentoitens', 'codsessao'),
        ('log_orvane', 'id'), ('cadcliente', 'codcli'));
SELECT IF(COUNT(*) = 1, 'ok', 'FAIL: no demo sign-in')
  FROM cadfunc WHERE Email = 'ana.ribeiro@roziza.com.br' AND SenhaVendedor = 'roziza2024';
SELECT IF(COUNT(*) = 1, 'ok', 'FAIL: no paramgerais row for company 1') FROM paramgerais WHERE CodFilial = 1;
SELECT IF(COUNT(*) >= 200, 'ok', 'FAIL: demo clients missing') FROM cliente;
START TRANSACTION;
INSERT INTO pedido SET dtpedido = current_date, hrpedido = current_time, codcli = 1, codfunc = 1,
  obs = 'contract 1';
INSERT INTO pedido (dtpedido, codcli, obs)
  VALUES (current_date, 1, 'contract 2'), (current_date, 1, 'contract 3');
SELECT MAX(numped) + 10 INTO @given FROM pedido;
INSERT INTO pedido (numped, dtpedido, codcli, obs) VALUES (@given, current_date, 1, 'contract 4');
INSERT INTO pedido (dtpedido, codcli, obs) VALUES (current_date, 1, 'contract 5');
SELECT IF(GROUP_CONCAT(RIGHT(obs, 1) ORDER BY numped SEPARATOR '') = '12345'
          AND COUNT(DISTINCT numped) = 5 AND MIN(numped) > 0,
          'ok', 'FAIL: pedido numbers its rows out of order')
  FROM pedido WHERE obs LIKE 'contract %';
CALL Tres_Pedidos(1);
SELECT IF(c.ultped1 = p5.numped AND c.ultped2 = @given, 'ok', 'FAIL: Tres_Pedidos')
  FROM cadcliente c JOIN pedido p5 ON p5.obs = 'contract 5' WHERE c.codcli = 1;
UPDATE pedido SET numped = numped + 100 WHERE obs = 'contract 2';
SELECT IF(COUNT(*) = 0, 'ok', CONCAT('FAIL: PED_COD differs from numped in ', COUNT(*), ' orders'))
  FROM pedido WHERE NOT (PED_COD <=> numped);
ROLLBACK;
"

out="$("$db" sql "$state" -N -B <<<"$sql" 2>&1)"
rc=$?
if [ $rc -ne 0 ] || grep -q "FAIL" <<<"$out"; then
  echo "$out"
  echo "FAIL: the database does not keep the services' contract"
  exit 1
fi
echo "database contract: ok"
