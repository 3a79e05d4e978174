-- The server's own table in the business database: one entry for every record an upload from
-- the app stored, so that the same upload sent again (the phone lost the reply) stores nothing
-- twice and gets the reply the first one got. ServerOrvane creates it at start when it is
-- missing (this file is built into the program); it touches no table of the business.
--
-- event       the app's event ("Pedidos", ...)
-- app_key     the app's own key of the record (for an order: salesperson, app order number and
--             the server's day)
-- digest      SHA-256 of the typed values the server read from the record
-- occurrence  1 for the first record of an upload with this key and digest, 2 for an identical
--             second one in the same upload, ...
-- erp_keys    what the record became in the business tables (for an order: its numped)
-- reply       the reply the upload got, when it is the record's to give
-- stored_at   the server's time of the upload; old entries are purged
CREATE TABLE IF NOT EXISTS orvane_upload_ledger (
  id BIGINT NOT NULL AUTO_INCREMENT,
  event VARCHAR(40) NOT NULL,
  app_key VARCHAR(255) NOT NULL,
  digest CHAR(64) NOT NULL,
  occurrence INT NOT NULL,
  erp_keys VARCHAR(1000) NOT NULL DEFAULT '',
  reply MEDIUMTEXT NULL,
  stored_at DATETIME NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY upload_record (event, app_key, digest, occurrence),
  KEY upload_key (event, app_key),
  KEY upload_age (stored_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin
