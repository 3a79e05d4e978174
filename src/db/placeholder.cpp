// The database layer arrives with the business services; this keeps the target non-empty.
namespace orvane::db {
int LayerVersion() { return 1; }
}  // namespace orvane::db
