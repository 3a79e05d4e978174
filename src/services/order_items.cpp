// Order items from the field: the batch intake, stock, the profit figures of every item of the
// orders concerned, their price-table prices and the orders' totals.
#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "db/column_values.hpp"
#include "db/transaction.hpp"
#include "rest/errors.hpp"
#include "rest/protocol/dataset_stream.hpp"
#include "rest/protocol/regional.hpp"
#include "services/fields.hpp"
#include "services/handlers.hpp"
#include "services/text_helpers.hpp"

namespace orvane::services {
namespace {

// A column of the first row as a fixed-point figure; false when null, empty or no number.
bool Figure(const db::Table& t, const char* column, Fixed4& out) {
  int c = t.ColumnIndex(column);
  if (c < 0 || t.RowCount() == 0 || t.IsNull(0, c)) return false;
  if (t.Kind(0, c) == db::CellKind::kDecimal || t.Kind(0, c) == db::CellKind::kText)
    return Fixed4::Parse(t.Slice(0, c), out);
  out = Fixed4::Assign(t.AsFloat(0, c));
  return true;
}

Fixed4 FigureOrZero(const db::Table& t, const char* column) {
  Fixed4 v;
  return Figure(t, column, v) ? v : Fixed4();
}

bool NotEmpty(const db::Table& t, const char* column) {
  int c = t.ColumnIndex(column);
  return c >= 0 && t.RowCount() > 0 && !t.IsNull(0, c) && !FieldText(t, 0, c).empty();
}

std::string Placeholders(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s;
}

// A quotient whose divisor is zero is stored as 0: there is no margin on nothing.
long double Ratio(long double numerator, long double divisor) {
  return divisor == 0 ? 0 : numerator / divisor;
}

// The two settings the intake follows: orders taken as quotes move no stock
// (PedidosOrcamentoAPP "S"), and a sale may take stock below zero (CortarEstoqueAPP "S").
struct IntakeSettings {
  std::string orcamento, cortar;
};

IntakeSettings ReadIntakeSettings(db::Connection& conn) {
  db::Table s = conn.Query("select PedidosOrcamentoAPP,  CortarEstoqueAPP from paramgerais");
  return {s.RowCount() ? s.AsText(0, 0) : "", s.RowCount() ? s.AsText(0, 1) : ""};
}

using OrderProduct = std::pair<std::string, int32_t>;  // (order number, product)

// The uploaded items as bound rows, in upload order, and the orders they belong to.
struct ItemRows {
  std::vector<std::string> numbers;  // the order of each row, repetitions included
  std::vector<db::Param> orders;     // each order once, as bound values
  std::vector<db::ColumnValues> rows;
};

// Every row is filled before the one batch insert; a record that cannot be read is logged and
// goes in with what was read.
ItemRows ReadItemRows(EventContext& context, const db::Table& t) {
  const int central = FieldIndex(t, "PED_COD_CENTRAL");
  const int vlst = t.ColumnIndex("vlst");
  const int64_t today = context.Now().DateMs();
  ItemRows out;
  for (size_t r = 0; r < t.RowCount(); ++r) {
    // Every column, null until read: a record that fails halfway keeps what was read.
    db::ColumnValues row({"codcli", "numped", "dtpedido", "codprod", "codfunc", "qt", "punit",
                          "vlliq", "numitem", "promocao", "vlst"});
    out.numbers.push_back(FieldText(t, r, central));
    try {
      row.Set("codcli", db::Param::Int(FieldInt(t, r, FieldIndex(t, "CLI_COD"))));
      row.Set("numped", db::Param::Text(out.numbers.back()));
      row.Set("dtpedido", db::Param::Date(today));
      row.Set("codprod", db::Param::Int(FieldInt(t, r, FieldIndex(t, "PRO_COD"))));
      row.Set("codfunc", db::Param::Int(FieldInt(t, r, FieldIndex(t, "VDD_COD"))));
      row.Set("qt", db::Param::Float(FieldFloat(t, r, FieldIndex(t, "ITM_QUANTIDADE"))));
      row.Set("punit", db::Param::Float(FieldFloat(t, r, FieldIndex(t, "ITM_PRECO_UNITARIO"))));
      row.Set("vlliq", db::Param::Float(FieldFloat(t, r, FieldIndex(t, "ITM_TOTAL_LIQUIDO"))));
      row.Set("numitem", db::Param::Int(FieldInt(t, r, FieldIndex(t, "ITM_COD"))));
      row.Set("promocao", db::Param::Text(FieldText(t, r, FieldIndex(t, "PROMOCAO"))));
      row.Set("vlst", db::Param::Float(vlst >= 0 ? FieldFloat(t, r, vlst) : 0.0));
    } catch (const std::exception& e) {
      context.Log(e.what() + context.NowText());
    }
    out.rows.push_back(std::move(row));
  }
  if (out.numbers.empty()) throw rest::RestError("Nenhum item de pedido no envio");
  std::vector<std::string> distinct;
  for (const auto& n : out.numbers)
    if (std::find(distinct.begin(), distinct.end(), n) == distinct.end()) {
      distinct.push_back(n);
      out.orders.push_back(db::Param::Text(n));
    }
  return out;
}

std::string OrderList(const ItemRows& items) {
  std::string list = "(";  // not "(" + ...: GCC 12 warns falsely (-Wrestrict) on that form
  list.append(Placeholders(items.orders.size())).append(")");
  return list;
}

// Stock, first pass: resale products of firm sales lose the quantity sold. Returns the items
// whose stock moved here, so that the second pass never moves it again.
std::set<OrderProduct> LowerResaleStock(db::Connection& conn, const db::Table& t,
                                        const ItemRows& items) {
  std::set<OrderProduct> moved;
  const int pro = t.ColumnIndex("PRO_COD"), qty = t.ColumnIndex("ITM_QUANTIDADE");
  for (size_t r = 0; r < t.RowCount(); ++r) {
    int32_t codprod;
    double quantidade;
    try {
      codprod = FieldInt(t, r, pro);
      quantidade = FieldFloat(t, r, qty);
    } catch (const std::exception&) {
      continue;  // already logged; nothing to move
    }
    auto res = conn.Execute(
        "update cadprod set qtestoque = qtestoque - ? where codprod = ? and revenda = 'S'",
        {db::Param::Float(quantidade), db::Param::Int(codprod)});
    if (res.affected_rows > 0) moved.insert({items.numbers[r], codprod});
  }
  return moved;
}

// The orders are not ready while their items come in; then the one batch insert.
void InsertItems(db::Connection& conn, const ItemRows& items) {
  conn.Execute("update pedido set Pronto = 'N' where numped in " + OrderList(items), items.orders);
  db::InsertRows(conn, "pedidoitens", items.rows);
}

// The database's summary of a client's latest orders. A cluster may refuse it where another
// node's write meets it; it derives everything it writes from what it reads, so it runs again.
void UpdateLatestThreeOrders(db::Connection& conn, const db::Param& code) {
  for (int attempt = 1;; ++attempt) {
    try {
      conn.Execute("call Tres_Pedidos(?)", {code});
      return;
    } catch (const db::DbError& e) {
      if (!db::RunAgain(e, attempt)) throw;
    }
  }
}

// The database's own summary per order.
void SummariseOrders(EventContext& context, db::Connection& conn, const ItemRows& items) {
  db::Table orders =
      conn.Query("select numped from pedido where numped in " + OrderList(items), items.orders);
  for (size_t r = 0; r < orders.RowCount(); ++r) {
    try {
      UpdateLatestThreeOrders(conn, db::Param::Int(orders.AsInt(r, 0)));
    } catch (const std::exception&) {
      context.LogAbsorbed("PedidosItens, Tres_Pedidos");
    }
  }
}

void StoreProfit(EventContext& context, db::Connection& conn, const db::Table& items, size_t r,
                 const std::string& coditem) {
  const int c_codprod = FieldIndex(items, "codprod"), c_punit = FieldIndex(items, "punit"),
            c_qt = FieldIndex(items, "qt"), c_codfunc = FieldIndex(items, "codfunc");
  ProfitFigures v =
      ComputeProfit(context, items.AsText(r, c_codprod), RegionalNumberText(items, r, c_punit),
                    RegionalNumberText(items, r, c_qt), items.AsText(r, c_codfunc));
  conn.Execute(
      "update pedidoitens set percomissao = ?, pcusto = ?, vlcusto = ?, vllucro = ?, "
      "perlucro = ?, vllucroreal = ?, perlucroreal = ?, vlcomissao = ? where coditem = ?",
      {db::Param::Decimal(v.commission_percent.TwoDecimals()),
       db::Param::Decimal(v.cost_price.TwoDecimals()),
       db::Param::Decimal(v.cost_price.TwoDecimals()), db::Param::Decimal(v.profit.TwoDecimals()),
       db::Param::Decimal(v.profit_percent.TwoDecimals()),
       db::Param::Decimal(v.real_profit.TwoDecimals()),
       db::Param::Decimal(v.real_profit_percent.TwoDecimals()),
       db::Param::Decimal(v.commission.TwoDecimals()), db::Param::Text(coditem)});
}

// The price in the order's price table, with the surcharge of the order's payment form.
void StoreTablePrice(EventContext& context, db::Connection& conn, const db::Table& items, size_t r,
                     const std::string& coditem) {
  db::Table order = conn.Query(
      "select pedido.codtab, cadformapagamento.Acrescimo from pedido left join "
      "cadformapagamento on cadformapagamento.CodForma = pedido.codForma where pedido.numped = ?",
      {db::Param::Text(items.AsText(r, FieldIndex(items, "numped")))});
  Fixed4 acrescimo = FigureOrZero(order, "Acrescimo");
  std::string codtab = order.RowCount() ? order.AsText(0, 0) : std::string();
  db::Table price = conn.Query(
      "select IF(cadtabprecos.padrao<>0, tabprecositens.preco, cadprod.punit ) as preco "
      "from tabprecositens join cadtabprecos on cadtabprecos.CodTab = tabprecositens.CodTab "
      "join cadprod on cadprod.codprod = tabprecositens.codprod "
      "where cadtabprecos.codtab = ? and cadprod.codprod = ?",
      {codtab.empty() ? db::Param::Null() : db::Param::Text(codtab),
       db::Param::Text(items.AsText(r, FieldIndex(items, "codprod")))});
  Fixed4 preco = FigureOrZero(price, "preco");
  double exact = static_cast<double>(preco.Value() + preco.Value() * acrescimo.Value() / 100);
  double ptabela = std::nearbyint(exact * 100) / 100;  // halves to even, on the binary value
  try {
    conn.Execute("update pedidoitens set ptabela = ? where coditem = ?",
                 {db::Param::Float(ptabela), db::Param::Text(coditem)});
  } catch (const std::exception&) {
    context.LogAbsorbed("PedidosItens, ptabela");
  }
}

// Stock, second pass. An item whose stock the first pass moved, or an item of an earlier upload,
// has had its stock moved already: it is never lowered a second time.
class SecondStockPass {
 public:
  SecondStockPass(const ItemRows& upload, const IntakeSettings& settings,
                  const std::set<OrderProduct>& moved)
      : upload_(upload), settings_(settings), moved_(moved) {}

  void Item(db::Connection& conn, const db::Table& items, size_t r) {
    if (settings_.orcamento != "N") return;
    const int c_codprod = FieldIndex(items, "codprod"), c_qt = FieldIndex(items, "qt");
    const std::string numped = items.AsText(r, FieldIndex(items, "numped"));
    db::Table prod = conn.Query("select codprod, qtestoque, pcusto from cadprod where codprod = ?",
                                {db::Param::Text(DigitsOnly(items.AsText(r, c_codprod)))});
    Fixed4 estoque = FigureOrZero(prod, "qtestoque"), qt;
    Fixed4::Parse(items.Slice(r, c_qt), qt);
    const int32_t codprod = static_cast<int32_t>(items.AsInt(r, c_codprod));
    const auto& numbers = upload_.numbers;
    bool this_upload = std::find(numbers.begin(), numbers.end(), numped) != numbers.end() &&
                       done_.insert({numped, codprod}).second;
    bool already_moved = moved_.count({numped, codprod}) > 0 || !this_upload;
    if (estoque.Count() < qt.Count() && settings_.cortar != "S" && !already_moved &&
        prod.RowCount() > 0)
      conn.Execute("update cadprod set qtestoque = qtestoque - ? where codprod = ?",
                   {db::Param::Decimal(qt.FourDecimals()), db::Param::Int(codprod)});
  }

 private:
  const ItemRows& upload_;
  const IntakeSettings& settings_;
  const std::set<OrderProduct>& moved_;
  std::set<OrderProduct> done_;
};

// Every item of the orders concerned, items of earlier uploads included: profit figures, table
// price, and the second stock pass. False when the orders have no items at all.
bool UpdateEveryItem(EventContext& context, db::Connection& conn, const ItemRows& upload,
                     const IntakeSettings& settings, const std::set<OrderProduct>& moved) {
  db::Table items =
      conn.Query("select * from pedidoitens where numped in " + OrderList(upload), upload.orders);
  if (items.RowCount() == 0) return false;
  // Every column the steps read is checked before the first item is touched.
  for (const char* column : {"coditem", "codprod", "punit", "qt", "codfunc", "numped"})
    FieldIndex(items, column);
  const int c_coditem = FieldIndex(items, "coditem");
  SecondStockPass stock(upload, settings, moved);
  for (size_t r = 0; r < items.RowCount(); ++r) {
    const std::string coditem = DigitsOnly(items.AsText(r, c_coditem));
    StoreProfit(context, conn, items, r, coditem);
    StoreTablePrice(context, conn, items, r, coditem);
    stock.Item(conn, items, r);
  }
  return true;
}

constexpr const char* kOrderTotals =
    "select ifnull((pedido.vldesconto),0) as Desconto, "
    "ifnull(sum(pedidoitens.vlst),0) as VlSt, "
    "ifnull(sum(pedidoitens.vlliq),0) as TotalReal, "
    "(ifnull(sum(pedidoitens.vlliq),0) - (ifnull((pedido.vldesconto),0)))+"
    "ifnull(sum(pedidoitens.vlst),0) as TotalLiquido, "
    "ifnull(SUM(pedidoitens.qt*pedidoitens.pcusto),0) as vlcusto, "
    "ifnull(SUM(pedidoitens.vlcomissao),0) as vlcomissao, "
    "ifnull(SUM(pedidoitens.QT*(pedidoitens.PUNIT-pedidoitens.VLLUCRO)),0) as VLPCUSTOVENDA, "
    "ifnull(round( (((SUM(pedidoitens.vlliq))-SUM(pedidoitens.QT*(pedidoitens.PUNIT-"
    "pedidoitens.VLLUCRO)))*100)/(SUM(pedidoitens.vlliq)),3),0) as PERLUCRO, "
    "ifnull(SUM(pedidoitens.PCUSTO*pedidoitens.qt),0) as VLPCUSTOVENDAREAL "
    "from pedidoitens join pedido on pedido.numped = pedidoitens.numped "
    "where pedido.numped = ? group by pedido.numped, pedido.vldesconto";

// One order's totals from its items; an order whose items add up to nothing is deleted.
void StoreOrderTotal(db::Connection& conn, const db::Table& totals, const db::Param& numped) {
  Fixed4 total_real = FigureOrZero(totals, "TotalReal");
  if (totals.RowCount() == 0 || total_real.Count() <= 0) {
    conn.Execute("delete from pedido where numped = ?", {numped});
    return;
  }
  auto text = [&](const char* c) {
    return db::Param::Decimal(std::string(totals.Slice(0, FieldIndex(totals, c))));
  };
  Fixed4 liquido = FigureOrZero(totals, "TotalLiquido");
  Fixed4 custo_real = FigureOrZero(totals, "VLPCUSTOVENDAREAL");
  long double perlucroreal = Ratio((liquido.Value() - custo_real.Value()) * 100, liquido.Value());
  rest::Regional point;
  point.decimal_separator = '.';
  conn.Execute(
      "update pedido set vltotal = ?, vlliquido = ?, vlorigin = ?, vldesconto = ?, vlst = ?, "
      "vlcusto = ?, vlcomissao = ?, PercComiss = if(? = 0, 0, ? * 100 / ?), perlucro = ?, "
      "perlucroreal = ?, vlpcustovenda = ?, vlpcustovendareal = ? where numped = ?",
      {text("TotalReal"), text("TotalLiquido"), text("TotalLiquido"), text("Desconto"),
       text("VlSt"), text("vlcusto"), text("vlcomissao"), text("TotalLiquido"), text("vlcomissao"),
       text("TotalLiquido"), text("PERLUCRO"),
       db::Param::Decimal(rest::FormatRegionalFloat(static_cast<double>(perlucroreal), point)),
       text("VLPCUSTOVENDA"), text("VLPCUSTOVENDAREAL"), numped});
}

void StoreOrderTotals(EventContext& context, db::Connection& conn, const ItemRows& upload) {
  db::Table concerned = conn.Query(
      "select numped, codcli from pedido where numped in " + OrderList(upload), upload.orders);
  for (size_t r = 0; r < concerned.RowCount(); ++r) {
    const db::Param numped = db::Param::Int(concerned.AsInt(r, 0));
    db::Table totals;
    try {
      totals = conn.Query(kOrderTotals, {numped});
    } catch (const std::exception& e) {
      context.LogDiagnostic(e.what());
      throw;
    }
    StoreOrderTotal(conn, totals, numped);
    try {
      UpdateLatestThreeOrders(conn, db::Param::Text(DigitsOnly(concerned.AsText(r, 1))));
    } catch (const std::exception&) {
      context.LogAbsorbed("PedidosItens, Tres_Pedidos");
    }
  }
}

}  // namespace

ProfitFigures ComputeProfit(EventContext& context, const std::string& product_code,
                            const std::string& unit_price, const std::string& quantity,
                            const std::string& seller_code) {
  db::Connection& conn = context.Connection();
  db::Table p = conn.Query("select * from cadprod where codprod = ?",
                           {db::Param::Text(DigitsOnly(product_code))});
  db::Table f = conn.Query("select tipovendedor from cadfunc where codfunc = ?",
                           {db::Param::Text(DigitsOnly(seller_code))});
  ProfitFigures v;
  v.cost_price = FigureOrZero(p, "pcusto");
  const Fixed4 preco = Fixed4::Assign(rest::ParseRegionalFloat(unit_price));
  const Fixed4 qtde = Fixed4::Assign(rest::ParseRegionalFloat(quantity));
  const Fixed4 concorrente = FigureOrZero(p, "prconcorrente");

  bool interno = f.RowCount() > 0 && !f.IsNull(0, 0) && f.AsText(0, 0) == "I";
  Fixed4 percent;
  if (Figure(p, interno ? "percomis" : "PerComissExt", percent)) {
    v.commission_percent = percent;
    v.commission = Fixed4::Assign(percent.Value() / 100 * preco.Value());
  }

  auto tax = [&](const char* rate_column) {
    Fixed4 rate;
    return Figure(p, rate_column, rate) ? Fixed4::Assign(rate.Value() / 100 * concorrente.Value())
                                        : Fixed4();
  };
  Fixed4 vliss = tax("iss"), vl_inss = tax("perinss"), vl_csll = tax("percsll"),
         vl_irpj = tax("perirpj"), vl_cofins = tax("percofins"), vl_pis = tax("percdebpiscofins");
  Fixed4 operacional = NotEmpty(p, "percustoop") ? FigureOrZero(p, "vlcustooperacional") : Fixed4();
  Fixed4 icms = NotEmpty(p, "percdebicms") ? FigureOrZero(p, "vldebicms") : Fixed4();
  Fixed4 compra = FigureOrZero(p, "pcusto");

  v.cost = Fixed4::Assign(compra.Value() + icms.Value() + vliss.Value() + vl_pis.Value() +
                          v.commission.Value() + vl_inss.Value() + operacional.Value() +
                          vl_irpj.Value() + vl_csll.Value() + vl_cofins.Value());
  if (!Figure(p, "pcusto", v.real_cost))
    throw rest::RestError(
        fmt::format("O produto {} não tem custo de compra (pcusto)", DigitsOnly(product_code)));
  v.profit = Fixed4::Assign(preco.Value() * qtde.Value() - v.cost.Value() * qtde.Value());
  v.profit_percent = Fixed4::Assign(Ratio((preco.Value() - v.cost.Value()) * 100, preco.Value()));
  v.real_profit = Fixed4::Assign(preco.Value() * qtde.Value() - v.real_cost.Value() * qtde.Value());
  v.real_profit_percent =
      Fixed4::Assign(Ratio((preco.Value() - v.real_cost.Value()) * 100, preco.Value()));
  return v;
}

void StoreOrderItems(EventContext& context, RequestParams& params, std::string&) {
  db::Connection& conn = context.Connection();
  std::optional<IntakeSettings> settings;
  try {
    settings = ReadIntakeSettings(conn);
  } catch (const std::exception&) {
    context.LogAbsorbed(
        "PedidosItens, paramgerais");  // read again, failing the request, when needed
  }
  db::Table uploaded;
  rest::LoadDatasetStream(params.Named("DSPedidosItens").Stored(), uploaded);
  const ItemRows items = ReadItemRows(context, uploaded);
  if (!settings) settings = ReadIntakeSettings(conn);
  const std::set<OrderProduct> moved = settings->orcamento == "N"
                                           ? LowerResaleStock(conn, uploaded, items)
                                           : std::set<OrderProduct>{};
  InsertItems(conn, items);
  SummariseOrders(context, conn, items);
  if (!UpdateEveryItem(context, conn, items, *settings, moved)) return;
  StoreOrderTotals(context, conn, items);
}

}  // namespace orvane::services
