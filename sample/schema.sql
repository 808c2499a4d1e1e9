-- A small shop: the sample database that the main job builds.
DROP TABLE IF EXISTS order_lines;
DROP TABLE IF EXISTS orders;
DROP TABLE IF EXISTS products;
DROP TABLE IF EXISTS customers;

CREATE TABLE customers (
    id      INTEGER PRIMARY KEY,
    name    VARCHAR(40) NOT NULL,
    city    VARCHAR(30),
    email   VARCHAR(60)
);

CREATE TABLE products (
    id      INTEGER PRIMARY KEY,
    name    VARCHAR(40) NOT NULL,
    price   NUMERIC(10,2) NOT NULL,
    stock   INTEGER NOT NULL
);

CREATE TABLE orders (
    id          INTEGER PRIMARY KEY,
    customer_id INTEGER NOT NULL REFERENCES customers(id),
    ordered_on  DATE NOT NULL,
    note        VARCHAR(200)
);

CREATE TABLE order_lines (
    order_id    INTEGER NOT NULL REFERENCES orders(id),
    product_id  INTEGER NOT NULL REFERENCES products(id),
    quantity    INTEGER NOT NULL,
    PRIMARY KEY (order_id, product_id)
);

INSERT INTO customers VALUES (1, 'Ada Lovelace', 'London', 'ada@example.org');
INSERT INTO customers VALUES (2, 'Grace Hopper', 'Arlington', NULL);
INSERT INTO customers VALUES (3, 'Edsger Dijkstra', 'Nuenen', 'ewd@example.org');

INSERT INTO products VALUES (1, 'Punched cards (box of 500)', 12.50, 40);
INSERT INTO products VALUES (2, 'Magnetic tape', 31.00, 12);
INSERT INTO products VALUES (3, 'Core memory, 4 KiB', 240.00, 3);
INSERT INTO products VALUES (4, 'Slide rule', 18.75, 25);

INSERT INTO orders VALUES (1, 1, '2026-11-02', 'Deliver to the engine room');
INSERT INTO orders VALUES (2, 2, '2026-11-15', NULL);
INSERT INTO orders VALUES (3, 1, '2026-12-01', 'Gift, wrap it, "please"');

INSERT INTO order_lines VALUES (1, 1, 4);
INSERT INTO order_lines VALUES (1, 4, 1);
INSERT INTO order_lines VALUES (2, 2, 2);
INSERT INTO order_lines VALUES (2, 3, 1);
INSERT INTO order_lines VALUES (3, 1, 10);
