-- The sample session: what the shop sold, read through kolv32.dll.
SELECT id, name, city, email FROM customers ORDER BY id;

SELECT id, name, price, stock FROM products ORDER BY id;

SELECT o.id AS order_id, c.name AS customer, o.ordered_on, o.note
  FROM orders o JOIN customers c ON c.id = o.customer_id
 ORDER BY o.id;

SELECT c.name AS customer, COUNT(DISTINCT o.id) AS orders,
       SUM(l.quantity * p.price) AS total
  FROM customers c
  JOIN orders o ON o.customer_id = c.id
  JOIN order_lines l ON l.order_id = o.id
  JOIN products p ON p.id = l.product_id
 GROUP BY c.name
 ORDER BY total DESC;
